/*
 * Replaces the "open" system call of SQLite's unix VFS once for the whole process with Guarded,
 * which passes every call on to the call it replaced. A thread-local pointer names the single path
 * being guarded on each thread. GuardedOpen sets that pointer and restores the earlier value when
 * it ends, so nested guards hand the outer path back. Only an open of that exact path on that
 * thread gets the extra flags, the owner-only mode and the regular-file check.
 */
#include "storage/vfs/GuardedOpen.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace Norvak::storage {
namespace {

using OpenCall = int (*)(const char* path, int flags, int mode);

// The path opened under a guard on this thread; null for none.
thread_local const char* guarded = nullptr;

// The unix VFS's "open" call before the guarded one took its place.
OpenCall previousOpen = nullptr;

// Opens a database file, journal or super-journal as GuardedOpen says.
int Guarded(const char* path, int flags, int mode) {
    // Paths are matched by their text, not by pointer, so an equal string that SQLite built itself
    // still matches.
    if (guarded == nullptr || path == nullptr || std::strcmp(path, guarded) != 0) {
        return previousOpen(path, flags, mode);
    }
    constexpr int kOwnerOnly = S_IRUSR | S_IWUSR;
    const bool created = (flags & O_CREAT) != 0;
    // The mode only counts when O_CREAT makes a new file, and the umask can still narrow it.
    const int fd = previousOpen(path, flags | O_NOFOLLOW | O_NONBLOCK, created ? kOwnerOnly : mode);
    if (fd < 0) {
        return fd;
    }
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd, &info) != 0) {
        refusal = errno;
    } else if (!S_ISREG(info.st_mode)) {
        refusal = EINVAL;
    } else if (created && (flags & O_EXCL) != 0 && ::fchmod(fd, kOwnerOnly) != 0) {
        refusal = errno;
    } else if (const int status = ::fcntl(fd, F_GETFL);
               status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        refusal = errno;
    }
    if (refusal != 0) {
        ::close(fd);
        // close may overwrite errno, so the reason for refusing the file is put back last.
        errno = refusal;
        return -1;
    }
    return fd;
}

void Install() {
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (unix == nullptr || unix->iVersion < 3 || unix->xGetSystemCall == nullptr ||
        unix->xSetSystemCall == nullptr) {
        return;
    }
    auto* current = reinterpret_cast<OpenCall>(unix->xGetSystemCall(unix, "open"));
    if (current == nullptr) {
        return;
    }
    previousOpen = current;
    if (unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(Guarded)) !=
        SQLITE_OK) {
        // If the unix VFS refuses the new call, Guarded is never installed and no path is guarded.
        previousOpen = nullptr;
    }
}

}  // namespace

GuardedOpen::GuardedOpen(const char* path) noexcept : previous_(guarded) {
    static std::once_flag installed;
    std::call_once(installed, Install);
    guarded = path;
}

GuardedOpen::~GuardedOpen() {
    guarded = previous_;
}

}  // namespace Norvak::storage
