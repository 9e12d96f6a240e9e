#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// File-system services the library needs beyond SQLite. Paths are UTF-8.
namespace Norvak::platform {

// True when a regular file (not a folder) exists at `path`.
bool FileExists(const std::string& path);

// True when both paths name one existing file.
bool SameFile(const std::string& first, const std::string& second);

// Removes the file at `path`; false when it could not be removed.
bool RemoveFile(const std::string& path);

// The folder part of `path`, up to and including its last '/'; empty when
// the path has none (the current folder).
std::string FolderOf(const std::string& path);

// Creates a new, empty file with a unique name beginning with `prefix` in
// `folder` (mode 0600) and returns its path; nothing when no file can be made.
// A path in the current folder is returned as "./name", so that SQLite can
// never take it for a URI.
std::optional<std::string> MakeUniqueFile(const std::string& folder, const std::string& prefix);

// Gives `to` the permission bits of `from`; false when either cannot be had
// or `to` is a symbolic link.
bool CopyPermissions(const std::string& from, const std::string& to);

// True when the last component of `path` is a symbolic link.
bool IsSymbolicLink(const std::string& path);

// True when a regular file is at `path` (following links); false when
// something else is there. Nothing when nothing can be found there.
std::optional<bool> IsRegularFile(const std::string& path);

// Moves `from` over `to` in one step.
bool RenameOver(const std::string& from, const std::string& to);

// Moves `from` to `to` in one step unless something is at `to`; false with
// `exists` set when something was there.
bool RenameNoReplace(const std::string& from, const std::string& to, bool& exists);

// Reads the whole file at `path` into `bytes` when it holds at most
// `largest` bytes; false when it cannot be opened, is larger, or cannot be
// read whole.
bool ReadWholeFile(const std::string& path, std::size_t largest, std::vector<unsigned char>& bytes);

// The same for the file open as `descriptor`, which nothing has read from
// yet. The descriptor stays open.
bool ReadWholeFile(int descriptor, std::size_t largest, std::vector<unsigned char>& bytes);

// Flushes the file at `path` to stable storage; false when it is a symbolic
// link.
bool SyncFile(const std::string& path);

// Removes a file on scope exit unless told to keep it.
class RemovedUnlessKept {
  public:
    explicit RemovedUnlessKept(std::string path) : path_(std::move(path)) {}
    ~RemovedUnlessKept();
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    void Keep() { path_.clear(); }

  private:
    std::string path_;
};

// Flushes the folder's entry list, so a rename in it survives a crash.
bool SyncFolder(const std::string& folder);

}  // namespace Norvak::platform
