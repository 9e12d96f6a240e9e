/*
 * Opens an input file once, checks on the open descriptor that it is a regular file, and keeps its
 * stamp and size. Read then takes exact byte counts from that descriptor, and CheckUnchanged
 * compares the path's present state with the kept stamp.
 */
#include "platform/files/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemCalls.h"

namespace Norvak::platform {

InputFile::InputFile(const std::string& path)
    : path_(path),
      fd_(System().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)) {
    struct stat info {};
    // fstat on the descriptor, not stat on the path, so the type and stamp belong to the file
    // actually opened.
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        error_ = SystemError();
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        error_ = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const Result<FileStamp> stamp = StampOf(fd_);
    if (!stamp) {
        error_ = stamp.error();
        return;
    }
    opened_ = *stamp;
    size_ = static_cast<std::uint64_t>(opened_.size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::error_code InputFile::Read(unsigned char* into, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = System().read(fd_, into + done, size - done);
        // A read interrupted by a signal is simply tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return SystemError();
        }
        if (got == 0) {
            // Zero bytes is end of file before `size` bytes, so the file is now shorter than when
            // it was opened.
            return ChangedWhileRead();
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::error_code InputFile::CheckUnchanged() const {
    return ChangedSince(path_, opened_);
}

}  // namespace Norvak::platform
