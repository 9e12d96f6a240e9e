#pragma once

#include <cstddef>
#include <optional>
#include <string>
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
std::optional<std::string> MakeUniqueFile(const std::string& folder, const std::string& prefix);

// Gives `to` the permission bits of `from`; false when either cannot be had.
bool CopyPermissions(const std::string& from, const std::string& to);

// Copies the bytes of `from` into the existing file `to`, replacing its
// content; false on any failure.
bool CopyContent(const std::string& from, const std::string& to);

// Moves `from` over `to` in one step.
bool RenameOver(const std::string& from, const std::string& to);

// Reads the whole file at `path` into `bytes` when it holds at most
// `largest` bytes; false when it cannot be opened, is larger, or cannot be
// read whole.
bool ReadWholeFile(const std::string& path, std::size_t largest, std::vector<unsigned char>& bytes);

// Flushes the file at `path` to stable storage.
bool SyncFile(const std::string& path);

// Flushes the folder's entry list, so a rename in it survives a crash.
bool SyncFolder(const std::string& folder);

}  // namespace Norvak::platform
