#include "platform/files/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/Result.h"
#include "platform/SystemCalls.h"

namespace Norvak::platform {
namespace {

bool NoLocksHere(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == EBADF || error == EINVAL;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, std::chrono::milliseconds timeout) {
    fd_ = System().open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    // The holder is mostly done within milliseconds; the waits grow so that
    // a long hold costs little.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (NoLocksHere(errno)) {
            return;
        }
        if (errno != EWOULDBLOCK) {
            error_ = SystemError();
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = std::make_error_code(std::errc::resource_unavailable_try_again);
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FolderLock::~FolderLock() {
    // Closing the only descriptor of the open file description lets go of
    // the lock.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace Norvak::platform
