#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reading a small text file that is not secret but is untrusted: a public
// key, a list of trusted signers. Both functions may run in any number of
// threads.
namespace Norvak::identity {

// The whole file at `path`, read without waiting on a pipe or a device
// and never through a symbolic link at the end of the path. `what` names
// the file for messages ("public key file"). Throws Error(kKeyFileRefused)
// when it is not a regular file or holds more than `largest` bytes,
// Error(kSystem) with the errno when it cannot be opened or read.
std::string ReadTextFile(const std::string& path, std::size_t largest, const std::string& what);

// A line of such a file that says something.
struct ContentLine {
    std::size_t number;     // from 1
    std::string_view text;  // without its line end and leading blanks
};

// The lines of `text` that are neither blank nor comments (first non-blank
// character '#'), in order; views into `text`.
std::vector<ContentLine> ContentLines(std::string_view text);

}  // namespace Norvak::identity
