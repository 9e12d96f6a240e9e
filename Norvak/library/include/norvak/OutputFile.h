#pragma once

#include <norvak/Export.h>

#include <filesystem>
#include <span>
#include <system_error>

namespace Norvak {

/// Makes `content` the whole of the file at `destination` the way the
/// library writes its own outputs: the bytes go to a new file beside
/// `destination` (in the same folder), which is synced and renamed over
/// `destination` in one step. A reader finds the old file or the new one,
/// never a part of either, and nothing is ever written into a file that was
/// there: a file another user put there is replaced, not written through.
///
/// Permissions: a new file is owner-only (0600) whatever the umask; a file
/// that replaces the caller's own regular file (owned by the effective user,
/// as lstat finds it, never through a link) keeps that file's read and write
/// bits, never its execute, set-user-id, set-group-id or sticky bits; one
/// that replaces another user's file is 0600.
///
/// Only a regular file is ever replaced. Returns, with nothing written and
/// no file left behind: std::errc::too_many_symbolic_link_levels when
/// `destination` is a symbolic link, std::errc::is_a_directory for a folder,
/// std::errc::invalid_argument for anything else that is not a regular file
/// (a pipe, a device, a socket), found before anything is made and again
/// just before the rename; otherwise the errno (std::generic_category()) of
/// the system call that failed to make, write, sync or rename the file.
/// Empty on success. The path is taken as bytes; it is never read as a URI.
///
/// Needs nothing set up (no key, no Initialize). Any thread may call it.
/// Throws std::bad_alloc only.
NORVAK_EXPORT std::error_code WriteFileAtomically(const std::filesystem::path& destination,
                                                  std::span<const unsigned char> content);

}  // namespace Norvak
