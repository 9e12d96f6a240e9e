#pragma once

#include <sys/types.h>

#include <string>
#include <system_error>
#include <utility>

#include "platform/Result.h"

// File-system services the library needs beyond SQLite. Paths are UTF-8.
// A call that fails because the system refused a call returns the errno,
// as a std::error_code of std::generic_category(); an empty one is success.
namespace Norvak::platform {

// True when a regular file (not a folder) exists at `path`.
bool FileExists(const std::string& path);

// True when both paths name one existing file.
bool SameFile(const std::string& first, const std::string& second);

// Removes the file at `path`.
std::error_code RemoveFile(const std::string& path);

// The folder part of `path`, up to and including its last '/'; empty when
// the path has none (the current folder).
std::string FolderOf(const std::string& path);

// The permission bits of a file that is to replace what is at `path`, as
// lstat finds it there (never through a link): the read and write bits of a
// regular file that the effective user owns, 0600 for one of another user
// and when nothing is there. Set-user-id, set-group-id, sticky and execute
// bits never pass on. Fails with std::errc::too_many_symbolic_link_levels
// for a symbolic link, std::errc::is_a_directory for a folder,
// std::errc::invalid_argument for anything else that is not a regular file
// (a pipe, a device, a socket), none of which is ever replaced, and with the
// system's reason when it cannot look.
Result<mode_t> ReplacementMode(const std::string& path);

// Gives the file at `path` the permission bits `mode`; fails when it is a
// symbolic link.
std::error_code SetPermissions(const std::string& path, mode_t mode);

// True when the last component of `path` is a symbolic link.
bool IsSymbolicLink(const std::string& path);

// True when a regular file is at `path` (following links); false when
// something else is there. Nothing when nothing can be found there.
Result<bool> IsRegularFile(const std::string& path);

// Moves `from` over `to` in one step.
std::error_code RenameOver(const std::string& from, const std::string& to);

// Moves `from` to `to` in one step unless something is at `to`
// (std::errc::file_exists then).
std::error_code RenameNoReplace(const std::string& from, const std::string& to);

// Flushes the file at `path` to stable storage; fails when it is a symbolic
// link.
std::error_code SyncFile(const std::string& path);

// Flushes the folder's entry list, so a rename in it survives a crash.
std::error_code SyncFolder(const std::string& folder);

}  // namespace Norvak::platform
