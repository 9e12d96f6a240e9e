#pragma once

#include <string>
#include <system_error>

// Replacing files so that a crash leaves either the old or the new one.
// Each returns the system's reason (errno) when a step fails, and success
// (empty) otherwise.
namespace Norvak::storage {

// Moves the finished file `replacement` over `destination`: syncs it, renames
// it and syncs the folder. Permissions are the caller's to set beforehand.
// When the sync or the rename fails, the replacement is removed.
std::error_code CommitReplacement(const std::string& replacement, const std::string& destination);

// CommitReplacement, with `replacement` given first the permissions that
// platform::ReplacementMode names for `destination`: 0600 when nothing is
// there or another user's file is, the read and write bits of the caller's
// own file. Nothing but a regular file is replaced: a link, a folder, a pipe
// or a device at `destination` fails as ReplacementMode says, and the
// replacement is removed.
std::error_code PutInPlace(const std::string& replacement, const std::string& destination);

// Like CommitReplacement, but never over a file that is already at
// `destination`: std::errc::file_exists when something is there.
std::error_code CommitNew(const std::string& replacement, const std::string& destination);

}  // namespace Norvak::storage
