#include "ReportCommand.h"

#include <norvak/AuditReview.h>
#include <norvak/Record.h>
#include <norvak/Text.h>
#include <norvak/UserProxy.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "ByteStreams.h"
#include "Failure.h"
#include "HtmlReport.h"
#include "Progress.h"
#include "Settings.h"

namespace Norvak::cli {
namespace {

namespace fs = std::filesystem;

// The regular files under `folder`, in the order listed; links are neither
// followed nor taken. A folder that cannot be listed is taken as an
// unreadable file, so the report says so instead of leaving it out.
void Walk(const fs::path& folder, std::vector<ExaminedFile>& unlisted,
          std::vector<std::string>& files, std::size_t& skipped) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::file_status status = entries->symlink_status(error);
        if (error) {
            break;
        }
        if (fs::is_directory(status)) {
            Walk(entries->path(), unlisted, files, skipped);
        } else if (fs::is_regular_file(status)) {
            files.push_back(entries->path().string());
        } else {
            ++skipped;
        }
    }
    if (error) {
        unlisted.push_back({.path = FromUtf8(folder.string()),
                            .entries = std::nullopt,
                            .failure = FromUtf8("cannot list the folder: " + error.message())});
    }
}

// Whether `a` and `b` are the same file (by device and inode); false unless
// both exist.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// What the step codes of opening and reading mean to the report's reader; a
// file that does not read under the key (1505, 1705) is put in words by
// LibraryFailure.
std::string Reason(const std::wstring& step, const char* kind) {
    if (step == L"NorvakProxy:1500" || step == L"NorvakProxy:1700") {
        return "cannot be opened: a link, not a regular file, or no access";
    }
    if (step == L"NorvakProxy:1510" || step == L"NorvakProxy:1710") {
        return std::string("does not read as ") + kind + ": another kind of database, or damaged";
    }
    return "";
}

// Runs one read of the library; a failure becomes the words the report shows
// for the file instead of ending the command.
template <typename Read>
std::wstring Failed(const char* kind, Read&& read) {
    try {
        Attempt("cannot be read", [&] {
            try {
                std::forward<Read>(read)();
            } catch (const Exception& failure) {
                throw LibraryFailure("cannot be read", failure, kFailure,
                                     Reason(failure.GetText(), kind));
            }
        });
    } catch (const Failure& failure) {
        return FromUtf8(failure.what());
    } catch (const std::exception& failure) {
        // A file that takes more memory than there is, say: one file must
        // not end the report on the others.
        return FromUtf8(std::string("cannot be read: ") + failure.what());
    }
    return L"";
}

ExaminedFile Examine(const std::string& path) {
    ExaminedFile file{.path = FromUtf8(path), .entries = std::nullopt, .failure = L""};
    Record record;
    record.Path = file.path;
    file.failure = Failed("a record file", [&] { file.entries = record.History(); });
    return file;
}

ExaminedLog ExamineLog(const std::wstring& path) {
    ExaminedLog log{.path = path, .review = std::nullopt, .failure = L""};
    const std::string name = ToUtf8(path);
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
        log.failure = L"no such file";
        return log;
    }
    log.failure = Failed("an audit log", [&] { log.review = ReviewAuditLog(path); });
    return log;
}

std::wstring UtcNow() {
    const time_t now = ::time(nullptr);
    struct tm parts {};
    char text[32] = "";
    if (::gmtime_r(&now, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return FromUtf8(text);
}

}  // namespace

int RunReport(const Invocation& invocation) {
    const std::string* out = invocation.Value(kHtmlOption.name);
    if (out == nullptr || out->empty()) {
        throw UsageError("report needs --html OUT");
    }
    const std::string& target = invocation.operands[0];
    std::error_code error;
    // The operand is taken as named, a link to a folder included; inside a
    // folder no link is followed.
    const fs::file_status status = fs::status(target, error);
    if (!fs::exists(status) && !fs::is_symlink(fs::symlink_status(target, error))) {
        throw Failure(kNoInput, target + ": no such file or folder");
    }

    ReportModel model;
    model.madeAt = UtcNow();
    model.madeBy = UserProxy().UserName;
#ifdef NORVAK_TOOL_VERSION
    model.toolVersion = FromUtf8(NORVAK_TOOL_VERSION);
#endif
    model.examined.push_back(FromUtf8(target));

    std::vector<std::string> paths;
    std::vector<ExaminedFile> unlisted;
    if (fs::is_directory(status)) {
        Walk(target, unlisted, paths, model.skipped);
        std::sort(paths.begin(), paths.end());
    } else {
        paths.push_back(target);
    }
    const std::optional<std::wstring> log = ConfiguredAuditLog(invocation);
    const std::string logPath = log ? ToUtf8(*log) : "";
    // The report must not take the place of what it is evidence of.
    if (!logPath.empty() && SameFile(*out, logPath)) {
        throw UsageError(*out + " is the audit log " + logPath +
                         ", which the report would replace");
    }
    for (const std::string& path : paths) {
        if (SameFile(*out, path)) {
            throw UsageError(*out + " is " + path + ", a file the report examines");
        }
    }

    for (const std::string& path : paths) {
        model.files.push_back(Examine(path));
    }
    model.files.insert(model.files.end(), unlisted.begin(), unlisted.end());
    if (log && !log->empty()) {
        model.log = ExamineLog(*log);
    }

    const std::string html = RenderHtmlReport(model);
    Progress progress;
    WriteOutput(out, std::vector<unsigned char>(html.begin(), html.end()), progress);
    if (model.HasFindings()) {
        std::cerr << "norvak: findings; see " << *out << '\n';
        return kFindings;
    }
    return kSuccess;
}

}  // namespace Norvak::cli
