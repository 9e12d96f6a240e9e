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

// CommitReplacement, with the permissions of the file at `destination`
// given to `replacement` first; a new file keeps those of `replacement`.
std::error_code PutInPlace(const std::string& replacement, const std::string& destination);

// Like CommitReplacement, but never over a file that is already at
// `destination`: std::errc::file_exists when something is there.
std::error_code CommitNew(const std::string& replacement, const std::string& destination);

}  // namespace Norvak::storage
