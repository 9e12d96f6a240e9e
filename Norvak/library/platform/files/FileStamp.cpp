/*
 * Captures a file's identity, size and timestamps from fstat or lstat and compares them field by
 * field, so ChangedSince can tell whether what is at a path is still the file stamped earlier.
 */
#include "platform/files/FileStamp.h"

#include <sys/stat.h>

namespace Norvak::platform {
namespace {

bool SameTime(const timespec& first, const timespec& second) {
    // Nanoseconds are compared too, since equal seconds alone would miss changes within one
    // second.
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

FileStamp StampFrom(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

Result<FileStamp> StampOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return SystemError();
    }
    return StampFrom(info);
}

Result<FileStamp> StampAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return SystemError();
    }
    return StampFrom(info);
}

std::error_code ChangedWhileRead() {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

std::error_code ChangedSince(const std::string& path, const FileStamp& stamp) {
    const Result<FileStamp> now = StampAt(path);
    // A missing file is not passed on as an error: it falls through and counts as changed.
    if (!now && now.error() != std::errc::no_such_file_or_directory) {
        return now.error();
    }
    return now && *now == stamp ? std::error_code() : ChangedWhileRead();
}

}  // namespace Norvak::platform
