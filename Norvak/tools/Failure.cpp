#include "Failure.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Printable.h"

namespace Norvak::cli {

void RequireFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw Failure(kNoInput, path + ": a folder, not a file");
    }
    if (::stat(path.c_str(), &info) != 0) {
        throw Failure(kNoInput, path + ": no such file");
    }
}

std::string SystemReason(int error) {
    // strerror_r, unlike strerror, may be called by many threads at once.
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

namespace {

// The name of the user with id `uid`, or "?" when it has none.
std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
               ? found->pw_name
               : "?";
}

// The permission bits of `mode` as octal digits ("0644").
std::string OctalMode(mode_t mode) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04o", static_cast<unsigned>(mode & 07777));
    return digits;
}

// The journal beside `file` that the library would not roll back, with its
// owner; empty when none is there.
std::string RefusedJournal(const std::string& file) {
    const std::string journal = file + "-journal";
    struct stat info {};
    if (::lstat(journal.c_str(), &info) != 0) {
        return "";
    }
    return "the journal " + journal + " beside it belongs to user " + UserName(info.st_uid) +
           " (uid " + std::to_string(info.st_uid) + ", mode " + OctalMode(info.st_mode) +
           "): a journal is rolled back only when it is the file owner's or yours and no one "
           "else may write it, so " +
           file + " cannot be read until that journal is removed";
}

}  // namespace

std::string Explanation(const Exception& failure, const std::string& words,
                        const std::string& file) {
    if (failure.Reason() == std::errc::operation_not_permitted && !file.empty()) {
        if (const std::string journal = RefusedJournal(file); !journal.empty()) {
            return journal;
        }
    }
    // Step 200 opens the audit log, which is never reached through a link.
    if (failure.Code() == 200 && failure.Reason() == std::errc::too_many_symbolic_link_levels) {
        return "the audit log is a symbolic link, which is never followed; name the file itself";
    }
    // A finding says more than the system's words for its reason; one with
    // a reason (a clock a record cannot store) is the whole cause, whatever
    // the step's other meanings.
    if (!failure.Finding().empty() && failure.Reason()) {
        return Printable(failure.Finding());
    }
    if (!failure.Finding().empty()) {
        // SQLite's words may name what the file's schema calls its tables.
        return DescribeCode(failure.Code()) + (": " + Printable(failure.Finding()));
    }
    if (const std::error_code reason = failure.Reason()) {
        return DescribeCode(failure.Code()) + (": " + SystemReason(reason.value()));
    }
    return words.empty() ? DescribeCode(failure.Code()) : words;
}

Failure LibraryFailure(const std::string& what, const Exception& failure, int status,
                       std::string reason, const std::string& file) {
    // A damaged file is a finding, whatever the command was doing; a
    // finding with a system reason (a clock a record cannot store) is not.
    if (!failure.Finding().empty() && !failure.Reason()) {
        status = kFindings;
    }
    // The steps that read a file's schema first fail there on a wrong key.
    const int step = failure.Code();
    if (reason.empty() && (step == 1505 || step == 1705)) {
        reason = kWrongKey;
    }
    return Failure(status,
                   what + ": " + failure.what() + " (" + Explanation(failure, reason, file) + ")");
}

}  // namespace Norvak::cli
