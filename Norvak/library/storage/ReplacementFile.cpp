#include "storage/ReplacementFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Result.h"
#include "platform/SystemCalls.h"
#include "storage/AtomicFile.h"

namespace Norvak::storage {
ReplacementFile::ReplacementFile(const std::string& destination) : destination_(destination) {
    if (const auto mode = platform::ReplacementMode(destination); !mode) {
        error_ = mode.error();
        return;
    }
    auto made = platform::MakeUniqueFile(platform::FolderOf(destination), ".norvak-");
    if (!made) {
        error_ = made.error();
        return;
    }
    path_ = *made;
    remover_.emplace(path_);
    fd_ = platform::System().open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = platform::SystemError();
    }
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::error_code ReplacementFile::Write(const unsigned char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = platform::System().write(fd_, bytes + done, size - done);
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
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        return platform::SystemError();
    }
    if (const std::error_code error = PutInPlace(path_, destination_)) {
        return error;
    }
    remover_->Keep();
    return {};
}

}  // namespace Norvak::storage
