#pragma once

#include <string>

// Replacing files so that a crash leaves either the old or the new one.
namespace Norvak::storage {

// Moves the finished file `replacement` over `destination`: syncs it, renames
// it and syncs the folder. Permissions are the caller's to set beforehand.
// False when any step fails; the replacement is then removed.
bool CommitReplacement(const std::string& replacement, const std::string& destination);

// Copies `source` over `destination` through a temporary file in the
// destination's folder and CommitReplacement. False when the source cannot
// be read or the destination's folder cannot take the file; the destination
// is then as it was.
bool CopyFileOver(const std::wstring& source, const std::wstring& destination);

}  // namespace Norvak::storage
