#pragma once

#include "cli/Arguments.h"

// `norvak export`, `import` and `copy`: a record file carried to another
// installation, brought in from one, and copied here.
namespace Norvak::cli {

// Writes FILE to DEST under the key prefix alone. Returns 0. Throws Failure
// (status 1).
int RunExport(const Invocation& invocation);

// Brings SOURCE (an export, a plain record file or any other file's bytes)
// into FILE. Returns 0. Throws Failure (status 1).
int RunImport(const Invocation& invocation);

// Copies FILE to DEST with every entry and claims the copy. Returns 0.
// Throws Failure (status 1).
int RunCopy(const Invocation& invocation);

}  // namespace Norvak::cli
