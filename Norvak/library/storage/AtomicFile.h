#pragma once

#include <string>

// Replacing files so that a crash leaves either the old or the new one.
namespace Norvak::storage {

// Moves the finished file `replacement` over `destination`: syncs it, renames
// it and syncs the folder. Permissions are the caller's to set beforehand.
// False when any step fails; the replacement is then removed.
bool CommitReplacement(const std::string& replacement, const std::string& destination);

// CommitReplacement, with the permissions of the file at `destination`
// given to `replacement` first; a new file keeps those of `replacement`.
bool PutInPlace(const std::string& replacement, const std::string& destination);

// Like CommitReplacement, but never over a file that is already at
// `destination`: false, with `exists` set, when something is there.
bool CommitNew(const std::string& replacement, const std::string& destination, bool& exists);

}  // namespace Norvak::storage
