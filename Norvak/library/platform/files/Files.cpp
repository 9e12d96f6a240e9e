/*
 * Wraps POSIX file calls for Files.h. Queries call stat or lstat directly and answer with a bool
 * or a Result. Calls that change or open something go through System(), and Checked turns their
 * integer result into an error_code. The sync functions keep their descriptor in a Descriptor,
 * which closes it on every return.
 */
#include "platform/files/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/SystemCalls.h"

namespace Norvak::platform {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// Closes a descriptor on every exit.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Success when the system call that returned `result` did, its errno
// otherwise.
std::error_code Checked(int result) {
    // Only 0 is success, so Checked must take the call's result directly, before anything else can
    // overwrite errno.
    return result == 0 ? std::error_code() : SystemError();
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts; any stat failure, such as a missing
    // file or no permission, reads as false.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat one {};
    struct stat other {};
    // An equal device and inode mean one file, so hard links, and a link with its target, compare
    // equal; false if either stat fails.
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

std::error_code RemoveFile(const std::string& path) {
    return Checked(System().unlink(path.c_str()));
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Result<mode_t> ReplacementMode(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Only a missing entry gets the 0600 default; any other lstat failure, such as EACCES, is
        // returned.
        return errno == ENOENT ? Result<mode_t>(kOwnerOnly) : Result<mode_t>(SystemError());
    }
    if (S_ISLNK(info.st_mode)) {
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    if (S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // Bits that another user chose, and any that make a file run as
    // someone, are not the caller's to pass on.
    constexpr mode_t kReadWrite = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    // Example: an own file with 0755 gives 0644, an own 04644 gives 0644, and another user's file
    // gives 0600 whatever its bits.
    return info.st_uid == ::geteuid() ? info.st_mode & kReadWrite : kOwnerOnly;
}

std::error_code SetPermissions(const std::string& path, mode_t mode) {
    return Checked(System().chmod(path.c_str(), mode));
}

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Result<bool> IsRegularFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return SystemError();
    }
    return S_ISREG(info.st_mode);
}

std::error_code RenameOver(const std::string& from, const std::string& to) {
    return Checked(System().rename(from.c_str(), to.c_str()));
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the existence test and the move one kernel step, so no separate check
    // can race it.
    return Checked(
        System().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

std::error_code SyncFile(const std::string& path) {
    Descriptor fd(System().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() < 0 ? SystemError() : Checked(System().fdatasync(fd.get()));
}

std::error_code SyncFolder(const std::string& folder) {
    Descriptor fd(
        System().open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() < 0 ? SystemError() : Checked(System().fsync(fd.get()));
}

}  // namespace Norvak::platform
