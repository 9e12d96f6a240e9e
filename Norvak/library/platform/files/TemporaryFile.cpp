#include "platform/files/TemporaryFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "platform/files/Files.h"
#include "platform/Result.h"
#include "platform/SystemCalls.h"

namespace Norvak::platform {
namespace {

constexpr const char* kMarker = ".norvak-";
constexpr std::size_t kUniquePart = 6;  // mkstemp's "XXXXXX"
// The longest name SQLite derives from a database's: its super-journal's
// "-mjXXXXXXXXX".
constexpr std::size_t kLongestSuffix = 12;
// Makers that lose their new file to a sweep try again with another name.
constexpr int kAttempts = 16;

// True when the file open at `fd` is the one at `path`.
bool IsFileAt(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Takes the lock of the file open at `fd` without waiting.
bool Lock(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::string TemporaryPrefix(const std::string& served) {
    const std::string folder = FolderOf(served);
    std::string name = served.substr(folder.size());
    const std::size_t room =
        NAME_MAX - 1 - std::char_traits<char>::length(kMarker) - kUniquePart - kLongestSuffix;
    if (name.size() > room) {
        // Cut before a UTF-8 continuation byte never, so the name stays text.
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return (folder.empty() || folder[0] != '/' ? "./" + folder : folder) + "." + name + kMarker;
}

bool IsTemporaryName(const std::string& name, const std::string& prefix) {
    const std::string start = prefix.substr(FolderOf(prefix).size());
    return name.size() == start.size() + kUniquePart && name.compare(0, start.size(), start) == 0 &&
           name.find('/', start.size()) == std::string::npos;
}

TemporaryFile::TemporaryFile(const std::string& served) {
    const std::string pattern = TemporaryPrefix(served) + "XXXXXX";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = System().mkstemp(name.data());
        if (fd < 0) {
            error_ = SystemError();
            return;
        }
        // mkstemp's 0600 is narrowed by the umask; the file is the owner's
        // to read and write whatever the umask.
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
            error_ = SystemError();
            RemoveFile(name.data());
            ::close(fd);
            return;
        }
        // A sweep may have claimed the file between its making and this
        // lock (and then removes it): the maker lets it go and makes another.
        if (Lock(fd) && IsFileAt(fd, name.data())) {
            path_ = name.data();
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
    error_ = std::make_error_code(std::errc::resource_unavailable_try_again);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) {
        RemoveFile(path_);
    }
    Keep();
}

void TemporaryFile::Keep() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<AbandonedFile> AbandonedFile::Claim(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !Lock(fd) || !IsFileAt(fd, path)) {
        ::close(fd);
        return std::nullopt;
    }
    return AbandonedFile(path, fd);
}

AbandonedFile::~AbandonedFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

AbandonedFile::AbandonedFile(AbandonedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

}  // namespace Norvak::platform
