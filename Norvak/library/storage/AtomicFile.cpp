#include "storage/AtomicFile.h"

#include "platform/files/Files.h"
#include "platform/Text.h"

namespace Norvak::storage {
namespace {

// Syncs `replacement`, moves it to `destination` with `rename` and syncs the
// folder; the replacement is removed when it cannot be moved.
template <typename Rename>
std::error_code Commit(const std::string& replacement, const std::string& destination,
                       Rename rename) {
    std::error_code error = platform::SyncFile(replacement);
    if (!error) {
        error = rename(replacement, destination);
    }
    if (error) {
        platform::RemoveFile(replacement);
        return error;
    }
    // The rename is done; syncing the folder makes it durable.
    platform::SyncFolder(platform::FolderOf(destination));
    return error;
}

}  // namespace

std::error_code CommitReplacement(const std::string& replacement, const std::string& destination) {
    return Commit(replacement, destination, platform::RenameOver);
}

std::error_code PutInPlace(const std::string& replacement, const std::string& destination) {
    const auto mode = platform::ReplacementMode(destination);
    std::error_code error = mode ? platform::SetPermissions(replacement, *mode) : mode.error();
    if (error) {
        platform::RemoveFile(replacement);
        return error;
    }
    return CommitReplacement(replacement, destination);
}

std::error_code CommitNew(const std::string& replacement, const std::string& destination) {
    return Commit(replacement, destination, platform::RenameNoReplace);
}

}  // namespace Norvak::storage
