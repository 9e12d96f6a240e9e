/*
 * Thin wrappers over POSIX file calls: existence and identity checks, whole-file reads, unique
 * temporary files, replacing and non-replacing renames, permission copies and flushes. Opening,
 * reading, creating, renaming, removing, chmod and syncing go through the System() table so tests
 * can substitute failing calls, while stat, lstat and fstat are called directly. Descriptor closes
 * each opened descriptor on every return path.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/Memory.h"
#include "platform/SystemCalls.h"

namespace Norvak::platform {
namespace {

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

}  // namespace

bool FileExists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts and a dangling link does not.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat one {};
    struct stat other {};
    // Device and inode together identify a file, so two hard links to it compare equal.
    return ::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool RemoveFile(const std::string& path) {
    return System().unlink(path.c_str()) == 0;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::optional<std::string> MakeUniqueFile(const std::string& folder, const std::string& prefix) {
    // A relative or empty folder gets "./" in front: folder "" and prefix "tmp" give the pattern
    // "./tmpXXXXXX", whose six X's mkstemp replaces.
    std::string pattern =
        (folder.empty() || folder[0] != '/' ? "./" + folder : folder) + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Only the name is wanted; the descriptor is closed on return and the empty file stays.
    Descriptor fd(System().mkstemp(name.data()));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return std::string(name.data());
}

bool CopyPermissions(const std::string& from, const std::string& to) {
    struct stat info {};
    // Only the permission, set-id and sticky bits (07777) are copied, not the file type bits.
    return ::stat(from.c_str(), &info) == 0 &&
           System().chmod(to.c_str(), info.st_mode & 07777) == 0;
}

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<bool> IsRegularFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return S_ISREG(info.st_mode);
}

bool ReadWholeFile(const std::string& path, std::size_t largest,
                   std::vector<unsigned char>& bytes) {
    Descriptor file(System().open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.get() >= 0 && ReadWholeFile(file.get(), largest, bytes);
}

bool ReadWholeFile(int descriptor, std::size_t largest, std::vector<unsigned char>& bytes) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > largest) {
        return false;
    }
    ReserveLarge(bytes, static_cast<std::size_t>(info.st_size));
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = System().read(descriptor, bytes.data() + done, bytes.size() - done);
        // A read interrupted by a signal is retried; a zero read before the expected size, as when
        // the file shrank, fails.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return System().rename(from.c_str(), to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to, bool& exists) {
    exists = false;
    // RENAME_NOREPLACE makes the check and the move one step, so nothing placed at `to` meanwhile
    // is overwritten.
    if (System().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    exists = errno == EEXIST;
    return false;
}

RemovedUnlessKept::~RemovedUnlessKept() {
    if (!path_.empty()) {
        RemoveFile(path_);
    }
}

bool SyncFile(const std::string& path) {
    Descriptor fd(System().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && System().fdatasync(fd.get()) == 0;
}

bool SyncFolder(const std::string& folder) {
    Descriptor fd(
        System().open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && System().fsync(fd.get()) == 0;
}

}  // namespace Norvak::platform
