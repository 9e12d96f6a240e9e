#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <system_error>

#include "platform/Result.h"

// What the system tells of a file without reading it, to see whether the
// file changed between two moments.
namespace Norvak::platform {

// Which file it is (device and inode) and what a change to it moves: its
// size, and its modification and change times to the nanosecond. A write
// moves both times, a change of its attributes the change time; but the
// times move with the system's clock tick (a few milliseconds, on some file
// systems seconds), so a rewrite at the same size within one tick of the
// last change leaves the stamp as it was.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the open file `fd`. Fails with the system's reason.
Result<FileStamp> StampOf(int fd);

// The stamp of what is at `path`, a link itself and not what it points to.
// Fails with the system's reason (no such file when nothing is there).
Result<FileStamp> StampAt(const std::string& path);

// The reason given for a file that changed while it was read:
// std::errc::resource_unavailable_try_again, as it may read whole once it
// is left alone.
std::error_code ChangedWhileRead();

// Success when what is at `path` is the file of `stamp` with that stamp
// still; ChangedWhileRead() when it is another, or the same one changed, or
// nothing is there; the system's reason when it cannot be looked at.
std::error_code ChangedSince(const std::string& path, const FileStamp& stamp);

}  // namespace Norvak::platform
