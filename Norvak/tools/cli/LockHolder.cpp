#include "cli/LockHolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace Norvak::cli {
namespace {

// SQLite's lock bytes: the pending byte at 1 GiB, then the reserved byte and
// the 510 shared bytes after it.
constexpr off_t kLockBytes = 0x40000000;
constexpr off_t kLockByteCount = 512;

// The command name of process `pid` and whether it is stopped, from /proc;
// empty when that cannot be read.
std::string ProcessName(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string name;
    std::getline(std::ifstream(folder + "/comm"), name);
    // The state follows the name, which is in parentheses and may hold any
    // character, so it is found after the last ')'.
    std::string status;
    std::getline(std::ifstream(folder + "/stat"), status);
    const auto close = status.rfind(')');
    const bool stopped = close != std::string::npos && close + 2 < status.size() &&
                         (status[close + 2] == 'T' || status[close + 2] == 't');
    if (name.empty()) {
        return "";
    }
    return " (" + name + (stopped ? ", stopped" : "") + ")";
}

}  // namespace

std::string LockHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    // F_GETLK with a write lock asks for any lock, read or write, that
    // another process holds on the range.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kLockBytes;
    probe.l_len = kLockByteCount;
    const bool asked = ::fcntl(fd, F_GETLK, &probe) == 0;
    ::close(fd);
    if (!asked || probe.l_type == F_UNLCK) {
        return "";
    }
    // Open file description locks name no process.
    if (probe.l_pid <= 0) {
        return "another process";
    }
    return "process " + std::to_string(probe.l_pid) + ProcessName(probe.l_pid);
}

}  // namespace Norvak::cli
