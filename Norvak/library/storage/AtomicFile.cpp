#include "storage/AtomicFile.h"

#include "platform/Files.h"
#include "platform/Text.h"

namespace Norvak::storage {

bool CommitReplacement(const std::string& replacement, const std::string& destination) {
    if (platform::SyncFile(replacement) && platform::RenameOver(replacement, destination)) {
        // The rename is done; syncing the folder makes it durable.
        platform::SyncFolder(platform::FolderOf(destination));
        return true;
    }
    platform::RemoveFile(replacement);
    return false;
}

bool PutInPlace(const std::string& replacement, const std::string& destination) {
    if (platform::FileExists(destination)) {
        platform::CopyPermissions(destination, replacement);
    }
    return CommitReplacement(replacement, destination);
}

bool CommitNew(const std::string& replacement, const std::string& destination, bool& exists) {
    exists = false;
    if (platform::SyncFile(replacement) &&
        platform::RenameNoReplace(replacement, destination, exists)) {
        platform::SyncFolder(platform::FolderOf(destination));
        return true;
    }
    platform::RemoveFile(replacement);
    return false;
}

}  // namespace Norvak::storage
