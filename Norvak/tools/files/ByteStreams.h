#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/Progress.h"

// Content in and out of the tool: files, standard input and standard output.
namespace Norvak::cli {

// Every byte of standard input. Throws Failure when it cannot be read or
// holds more than `largest` bytes.
std::vector<unsigned char> ReadStandardInput(std::size_t largest, Progress& progress);

// Writes `bytes` to standard output when `path` is nullptr; otherwise makes
// them the file at `path` through Norvak::WriteFileAtomically: written
// beside it and renamed in, never into a file that is there nor through a
// link, owner-only when new. Throws Failure (status 1).
void WriteOutput(const std::string* path, const std::vector<unsigned char>& bytes,
                 Progress& progress);

// Ends the command with status 2 (nothing touched) when a folder, a pipe, a
// device or a socket is at `path`, a file the command is to write: none of
// them is ever an output. A link is left to the write, which refuses it.
void RefuseSpecialOutput(const std::string& path);

}  // namespace Norvak::cli
