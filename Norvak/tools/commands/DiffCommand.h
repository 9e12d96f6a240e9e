#pragma once

#include "cli/Arguments.h"

// `norvak diff FILE A B`: two entries of one record file side by side, and
// the lines that differ when both contents are text.
namespace Norvak::cli {

// Prints each entry's id, published, modified, user, size and content
// SHA-256, whether the contents are identical and, when both are text
// (UTF-8 without NUL bytes) and not too large, their unified diff. Returns
// 0 when identical, 1 when they differ. Throws Failure: status 3 when
// either content's digest does not match, 2 when an entry is missing or
// the file cannot be read (as diff(1) does for trouble); UsageError for an
// id that is not a whole number from 1.
int RunDiff(const Invocation& invocation);

}  // namespace Norvak::cli
