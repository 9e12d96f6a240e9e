#include "cli/Failure.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/LockHolder.h"
#include "formats/Printable.h"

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

// The audit log this command writes to, once the library has it.
std::string& AuditLogInUse() {
    static std::string path;
    return path;
}

// True when the file at `path` holds a transaction that a writer left
// unfinished: it exists and its first byte is not 0.
bool IsHotJournal(const std::string& path) {
    std::FILE* journal = std::fopen(path.c_str(), "rb");
    if (journal == nullptr) {
        return false;
    }
    const int first = std::fgetc(journal);
    std::fclose(journal);
    return first != EOF && first != 0;
}

// The folder that holds `file`.
std::string FolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// Why the unfinished transaction in the journal beside `file` cannot be
// rolled back, so that nothing can read the file: its file system is
// read-only, or this user may not write the file or its folder. Empty when
// no such journal is there, or nothing stops the roll-back.
std::string StuckJournal(const std::string& file) {
    const std::string journal = file + "-journal";
    if (file.empty() || !IsHotJournal(journal)) {
        return "";
    }
    const std::string start = "the journal " + journal +
                              " beside it holds a change a writer left unfinished, which must be "
                              "rolled back before the file can be read, and ";
    struct statvfs volume {};
    if (::statvfs(FolderOf(file).c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        return start +
               "the file system is read-only: mount it writable, or copy both files "
               "to a writable folder, and try again";
    }
    if (::access(file.c_str(), W_OK) != 0 || ::access(journal.c_str(), W_OK) != 0 ||
        ::access(FolderOf(file).c_str(), W_OK) != 0) {
        return start + "you may not write the file, the journal or their folder";
    }
    return "";
}

// Which of `file` and the audit log another process kept locked past the
// busy timeout, and which process; empty when neither is locked now.
std::string LockedFile(const std::string& file) {
    const std::string files[][2] = {{file, "the record file "},
                                    {AuditLogInUse(), "the audit log "}};
    for (const auto& [path, kind] : files) {
        if (path.empty()) {
            continue;
        }
        if (const std::string holder = LockHolder(path); !holder.empty()) {
            return kind + path + " stayed locked by " + holder +
                   " for longer than a write waits for it";
        }
    }
    return "";
}

}  // namespace

void NoteAuditLog(const std::string& path) {
    AuditLogInUse() = path;
}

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
    // Causes that do not depend on what the step was doing are named alone.
    const std::error_code reason = failure.Reason();
    if (reason == std::errc::not_enough_memory) {
        return "out of memory: " + SystemReason(reason.value());
    }
    if (reason == std::errc::device_or_resource_busy) {
        if (const std::string locked = LockedFile(file); !locked.empty()) {
            return locked;
        }
    }
    if (reason == std::errc::read_only_file_system) {
        return "the file system is read-only";
    }
    if (reason) {
        return (words.empty() ? std::string(DescribeCode(failure.Code())) : words) + ": " +
               SystemReason(reason.value());
    }
    if (const std::string journal = StuckJournal(file); !journal.empty()) {
        return journal;
    }
    return words.empty() ? DescribeCode(failure.Code()) : words;
}

Failure LibraryFailure(const std::string& what, const Exception& failure, int status,
                       std::string reason, const std::string& file) {
    // A damaged file is a finding, whatever the command was doing; a
    // finding with a system reason (a clock a record cannot store) is not,
    // nor what is wrong with a signing key or trust list (steps 2100-2199).
    const int step = failure.Code();
    const bool identity = step >= 2100 && step < 2200;
    if (!failure.Finding().empty() && !failure.Reason() && !identity) {
        status = kFindings;
    }
    // The steps that read a file's schema first fail there on a wrong key.
    if (reason.empty() && !failure.Reason() && (step == 1505 || step == 1705)) {
        reason = kWrongKey;
    }
    return Failure(status,
                   what + ": " + failure.what() + " (" + Explanation(failure, reason, file) + ")");
}

}  // namespace Norvak::cli
