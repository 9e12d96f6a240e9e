#include "files/FileChecks.h"

#include <fcntl.h>
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Record.h>
#include <norvak/Text.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/Exception.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "cli/Failure.h"
#include "cli/Progress.h"

namespace Norvak::cli {
namespace {

namespace fs = std::filesystem;

// Adds every file under `folder` to `files`, links and other files that are
// not regular taken as unreadable, never followed.
void Walk(const fs::path& folder, const fs::path& root, std::vector<FileToCheck>& files) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        const std::string key = path.lexically_relative(root).generic_string();
        std::error_code statusError;
        const fs::file_status status = entries->symlink_status(statusError);
        if (statusError) {
            files.push_back({path.string(), key, statusError.message()});
        } else if (fs::is_symlink(status)) {
            files.push_back({path.string(), key, "a symbolic link"});
        } else if (fs::is_directory(status)) {
            Walk(path, root, files);
        } else if (fs::is_regular_file(status)) {
            files.push_back({path.string(), key, ""});
        } else {
            files.push_back({path.string(), key, "not a regular file"});
        }
    }
    if (error) {
        const std::string key = folder.lexically_relative(root).generic_string();
        files.push_back({folder.string(), key, "cannot list the folder: " + error.message()});
    }
}

// Why the library refused the file at `path`, in words for the step codes
// of opening and reading it.
std::string LibraryReason(const Exception& failure, const std::string& path) {
    const std::wstring& step = failure.GetText();
    const char* words = nullptr;
    if (step == L"NorvakProxy:1500") {
        words = "cannot be opened";
    } else if (step == L"NorvakProxy:1505") {
        words = kWrongKey;
    } else if (step == L"NorvakProxy:1510") {
        words = "does not read as a record file: another kind of database, or damaged";
    }
    return ToUtf8(step) + ": " + Explanation(failure, words != nullptr ? words : "", path);
}

void SetStatus(FileCheck& check) {
    const bool passed = EntriesStatus(check.entries) == kSuccess && check.seals.Findings() == 0;
    check.status = passed ? FileStatus::Ok : FileStatus::Findings;
}

}  // namespace

std::vector<EntryInfo> ReadEntries(const std::string& path, std::string& readAs,
                                   const ProgressCallback& progress) {
    Record record;
    record.Path = FromUtf8(path);
    try {
        return record.History(progress);
    } catch (const Exception& failure) {
        if (failure.GetText() != L"NorvakProxy:1505") {
            throw;
        }
        FileSurvey survey;
        try {
            survey = SurveyFile(fs::path(path));
        } catch (const Exception& surveyed) {
            // An export or a plain file that is damaged is reported so;
            // otherwise neither: the wrong key is the reason.
            if (!surveyed.Finding().empty()) {
                throw;
            }
            throw failure;
        }
        readAs = survey.key == FileKey::KeyPrefix ? "an export, under the key prefix"
                 : survey.key == FileKey::None    ? "a plain record file, without a key"
                                                  : "";
        return std::move(survey.entries);
    }
}

std::vector<EntryInfo> ReadEntriesOrFail(const std::string& path, std::string& readAs,
                                         const std::string& phase, const std::string& what) {
    Progress progress;
    return Attempt(
        "cannot " + what + " " + path,
        [&] { return ReadEntries(path, readAs, progress.Percent(phase)); }, path);
}

SealReview ReviewSealsOrFail(const std::string& path, const std::string& readAs,
                             const std::vector<EntryInfo>& entries, const SealPolicy& policy,
                             const std::string& what) {
    return Attempt(
        "cannot " + what + " " + path,
        [&] { return ReviewSeals(path, readAs.empty(), entries, policy); }, path);
}

int EntriesStatus(const std::vector<EntryInfo>& entries) {
    const bool passed = std::all_of(entries.begin(), entries.end(),
                                    [](const EntryInfo& entry) { return entry.Passed(); });
    return passed ? kSuccess : kFindings;
}

std::vector<FileToCheck> CollectFiles(const std::vector<std::string>& operands, bool recursive) {
    std::vector<FileToCheck> files;
    for (const std::string& operand : operands) {
        std::error_code error;
        // The operand is taken as named: a link to a folder is walked.
        const fs::file_status status = fs::status(operand, error);
        if (!fs::is_directory(status)) {
            files.push_back({operand, operand, ""});
        } else if (!recursive) {
            files.push_back({operand, operand, "a folder (--recursive checks the files in it)"});
        } else {
            const std::size_t first = files.size();
            Walk(operand, operand, files);
            std::sort(files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
                      [](const FileToCheck& a, const FileToCheck& b) { return a.path < b.path; });
        }
    }
    return files;
}

FileCheck CheckFile(const std::string& path, const SealPolicy& policy) {
    FileCheck check;
    // Read with U+FFFD in place of its bytes, the name would be another
    // file's, one that may well be there.
    if (!IsUtf8(path)) {
        check.reason = kNotUtf8;
        return check;
    }
    try {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            check.reason = errno == ENOENT ? "no such file" : SystemReason(errno);
            return check;
        }
        // The library reads no record file through a link.
        if (S_ISLNK(info.st_mode)) {
            check.reason = "a symbolic link";
            return check;
        }
        if (S_ISDIR(info.st_mode)) {
            check.reason = "a folder";
            return check;
        }
        if (!S_ISREG(info.st_mode)) {
            check.reason = "not a regular file";
            return check;
        }
        // The library's open fails with a step code alone; the system says
        // why, permission denied above all.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            check.reason = SystemReason(errno);
            return check;
        }
        ::close(fd);
        check.entries = ReadEntries(path, check.readAs);
        check.seals = ReviewSeals(path, check.readAs.empty(), check.entries, policy);
        SetStatus(check);
    } catch (const Exception& failure) {
        check.reason = LibraryReason(failure, path);
    } catch (const SQLite::Exception& failure) {
        check.reason = failure.what();
    } catch (const std::exception& failure) {
        // A file that takes more memory than there is, say: one file must
        // not end the check of the others.
        check.reason = failure.what();
    }
    return check;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::uint64_t PathHash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace Norvak::cli
