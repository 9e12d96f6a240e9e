#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Progress.h"

// Content in and out of the tool: files, standard input and standard output.
namespace Norvak::cli {

// Every byte of standard input. Throws Failure when it cannot be read or
// holds more than `largest` bytes.
std::vector<unsigned char> ReadStandardInput(std::size_t largest, Progress& progress);

// Writes `bytes` to the file at `path` (created or emptied first), or to
// standard output when `path` is nullptr. Throws Failure.
void WriteOutput(const std::string* path, const std::vector<unsigned char>& bytes,
                 Progress& progress);

}  // namespace Norvak::cli
