#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/files/FileStamp.h"

// A file read from its start in pieces, never held whole.
namespace Norvak::platform {

class InputFile {
  public:
    // Opens the file at `path` for reading, without waiting on a pipe or a
    // device and never through a symbolic link at its end; what it is, is
    // checked on the open descriptor, so nothing put at `path` meanwhile is
    // read instead. Its stamp (FileStamp.h) is taken then.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Why the file cannot be read: the system's reason when it could not be
    // opened (std::errc::too_many_symbolic_link_levels for a link),
    // std::errc::invalid_argument when it is not a regular file (a folder,
    // a pipe, a device); empty when it can.
    std::error_code error() const { return error_; }

    // Its size when it was opened.
    std::uint64_t size() const { return size_; }

    // Reads the next `size` bytes into `into`. Fails with the system's
    // reason, or ChangedWhileRead() when the file ends before them (it
    // shrank since it was opened).
    std::error_code Read(unsigned char* into, std::size_t size);

    // Success when the file at its path is still the one opened, with the
    // stamp it had then: the same size, modification and change times. A
    // change the stamp cannot show (a rewrite at the same size within one
    // clock tick of the last change before it was opened) passes.
    // Otherwise what ChangedSince (FileStamp.h) gives.
    std::error_code CheckUnchanged() const;

  private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    FileStamp opened_;
    std::error_code error_;
};

}  // namespace Norvak::platform
