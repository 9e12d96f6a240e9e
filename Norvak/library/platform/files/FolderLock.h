#pragma once

#include <chrono>
#include <string>
#include <system_error>

namespace Norvak::platform {

// An exclusive lock on a folder (flock on a descriptor of the folder), held
// while this lives, by which the library's operations that place a new
// file take turns on the names in that folder: one that checks a name and
// then puts a file there holds it across both, so no other such operation
// places a file between the two. The lock is the open file description's,
// so it holds across threads and processes alike, and it goes with the
// process. Other programs do not take it.
//
// A folder that cannot be opened for reading, or a file system that has no
// such locks (ENOLCK, EOPNOTSUPP, or EBADF and EINVAL where locks need a
// file open for writing, as on NFS), gives no lock and no error: the
// operations then do without it, and fail as they would have on a folder
// that is not there.
class FolderLock {
  public:
    // Locks `folder` (as FolderOf names it: empty for the working folder),
    // waiting up to `timeout` while another holds it.
    // error() is std::errc::resource_unavailable_try_again when the wait ran
    // out, or the system's reason when flock failed otherwise.
    FolderLock(const std::string& folder, std::chrono::milliseconds timeout);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    std::error_code error() const { return error_; }

  private:
    int fd_ = -1;
    std::error_code error_;
};

}  // namespace Norvak::platform
