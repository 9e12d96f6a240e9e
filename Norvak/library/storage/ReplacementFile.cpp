/*
 * Writes a new file beside a destination and moves it there only when complete. The constructor
 * stops early when ReplacementMode refuses the destination, leaving file_ empty, so error() must
 * be empty before Write or Place is called.
 */
#include "storage/ReplacementFile.h"

#include <unistd.h>

#include <cerrno>

#include "platform/files/Files.h"
#include "platform/Result.h"
#include "platform/SystemCalls.h"
#include "storage/AtomicFile.h"
#include "storage/Leftovers.h"

namespace Norvak::storage {
ReplacementFile::ReplacementFile(const std::string& destination) : destination_(destination) {
    if (const auto mode = platform::ReplacementMode(destination); !mode) {
        error_ = mode.error();
        return;
    }
    ClearLeftovers(destination, nullptr);
    file_.emplace(destination);
    error_ = file_->error();
}

std::error_code ReplacementFile::Write(const unsigned char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t put =
            platform::System().write(file_->descriptor(), bytes + done, size - done);
        // A signal that interrupts the write before any byte is retried, and a short write loops
        // for the rest.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return platform::SystemError();
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

std::error_code ReplacementFile::Place() {
    if (const std::error_code error = PutInPlace(file_->path(), destination_)) {
        return error;
    }
    // Kept only after a successful PutInPlace, which removes the file itself on failure.
    file_->Keep();
    return {};
}

}  // namespace Norvak::storage
