/*
 * Gives the canonical paths that the library's events name, and gathers the record files under
 * folders for a cross-check against the audit log. CrossCheckFolders collects the files as a
 * recursive verify does, drops those already known to be unreadable and the log itself, and passes
 * their canonical wide paths with the resolved folders as the scope.
 */
#include "files/CrossChecks.h"

#include <norvak/Text.h>

#include <filesystem>
#include <system_error>

#include "files/FileChecks.h"

namespace Norvak::cli {

namespace fs = std::filesystem;

std::string CanonicalPath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    // A path that cannot be made absolute comes back as given; one with no last name, such as one
    // ending in a separator, is resolved whole.
    if (error || !absolute.has_filename()) {
        return error ? path : fs::weakly_canonical(absolute, error).string();
    }
    // Only the folder part is resolved, so a link as the last name stays named and is not
    // followed.
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
    return error ? absolute.string() : (folder / absolute.filename()).string();
}

CrossCheckReview CrossCheckFolders(const AuditLogReview& log,
                                   const std::vector<std::string>& folders,
                                   const std::string& logPath) {
    std::vector<std::wstring> files;
    for (const FileToCheck& file : CollectFiles(folders, true)) {
        // An empty logPath means there is no log to leave out.
        if (file.unreadable.empty() && (logPath.empty() || !SameFile(file.path, logPath))) {
            files.push_back(FromUtf8(CanonicalPath(file.path)));
        }
    }
    std::vector<std::wstring> scope;
    for (const std::string& folder : folders) {
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(fs::absolute(folder), error);
        // A folder that cannot be resolved stays in the scope as it was written.
        scope.push_back(FromUtf8(error ? folder : resolved.string()));
    }
    return CrossCheckRecords(log, files, scope);
}

}  // namespace Norvak::cli
