#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "platform/files/TemporaryFile.h"

namespace Norvak::storage {

// A new file written in pieces beside the file it is to replace, which it
// replaces only when complete (Place); until then nothing is at the
// destination that was not there before, and a file never placed is
// removed. The new file is a temporary file serving the destination
// (platform/TemporaryFile.h): those that killed makers left beside it are
// removed first (storage/Leftovers.h). Its permissions are those PutInPlace (AtomicFile.h) gives: a
// new file, or one replacing another user's, is owner-only (0600); one replacing the caller's own
// regular file keeps that file's read and write bits.
class ReplacementFile {
  public:
    // Makes the new file beside `destination`; none when what is there is
    // not to be replaced (PutInPlace).
    explicit ReplacementFile(const std::string& destination);
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Why no file could be made beside the destination, or why what is
    // there is not replaced; empty when one was made.
    std::error_code error() const { return error_; }

    // Appends `size` bytes.
    std::error_code Write(const unsigned char* bytes, std::size_t size);

    // Syncs the file and renames it over the destination (AtomicFile.h).
    std::error_code Place();

  private:
    std::string destination_;
    std::optional<platform::TemporaryFile> file_;
    std::error_code error_;
};

}  // namespace Norvak::storage
