#pragma once

#include "cli/Arguments.h"

// `norvak info FILE` and `norvak owner FILE`: what a record file, an export
// or a plain record file holds, read without importing it, and whom a
// record file names as its owner.
namespace Norvak::cli {

// Prints which key opens FILE, its page layout and size, owner, computer id
// and its entries as history lists them (or, with --json, all of it as one
// JSON document). Opens the file read-only and writes nothing. Returns 0,
// or 3 when any entry's digests do not match. Throws Failure (status 1)
// when the file cannot be surveyed.
int RunInfo(const Invocation& invocation);

// Prints the owner that the record file FILE names (an empty line when it
// names none). Returns 0. Throws Failure (status 1) when it cannot be read.
int RunOwner(const Invocation& invocation);

}  // namespace Norvak::cli
