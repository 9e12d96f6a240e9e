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

bool CopyFileOver(const std::wstring& source, const std::wstring& destination) {
    std::string from = platform::ToUtf8(source);
    std::string to = platform::ToUtf8(destination);
    auto temporary = platform::MakeUniqueFile(platform::FolderOf(to), ".norvak-");
    if (!temporary) {
        return false;
    }
    if (!platform::CopyContent(from, *temporary) || !platform::CopyPermissions(from, *temporary)) {
        platform::RemoveFile(*temporary);
        return false;
    }
    return CommitReplacement(*temporary, to);
}

}  // namespace Norvak::storage
