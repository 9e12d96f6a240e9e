#pragma once

#include <norvak/History.h>
#include <norvak/Progress.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/SealChecks.h"

// Finding the record files to check, and checking one of them, for the
// commands that look at many files at once (verify, report), and reading
// the entries of one for the commands that read one (verify, history).
namespace Norvak::cli {

// One file to check, as named on the command line or found in a folder.
struct FileToCheck {
    std::string path;      // as given, or the folder joined with the path inside it
    std::string shardKey;  // as given, or the path relative to the folder walked
    // Why the file cannot be checked, when that is known from collecting it
    // ("a symbolic link", "a folder", ...); empty otherwise.
    std::string unreadable;
};

// The files that `operands` name, in their order. With `recursive`, a folder
// stands for every file under it, in sorted path order; without, it is
// itself an unreadable file. Inside a folder no link is followed: each link,
// and anything else that is not a regular file or a folder, is taken as an
// unreadable file, and so is a folder that cannot be listed, so that nothing
// is left out silently. An operand that is a link to a folder is walked;
// one that does not exist is an unreadable file. Throws only std::bad_alloc.
std::vector<FileToCheck> CollectFiles(const std::vector<std::string>& operands, bool recursive);

enum class FileStatus { Ok, Findings, Unreadable };

// What checking one record file found.
struct FileCheck {
    FileStatus status = FileStatus::Unreadable;
    std::string reason;              // why it is unreadable (UTF-8); empty otherwise
    std::vector<EntryInfo> entries;  // every entry with its verdicts
    // What the file was read as when it is not a record file under the
    // database key ("an export, under the key prefix"); empty otherwise.
    std::string readAs;
    // Its seals with their verdicts: read from a record file under the
    // database key only.
    SealReview seals;
};

// Why a file whose name is not UTF-8 is not checked.
inline constexpr const char* kNotUtf8 = "a name that is not UTF-8";

// Every entry of the file at `path` (UTF-8) with both digests recomputed: read as a
// record file under the database key (Record::History), else looked into
// read-only as an export or a plain record file (SurveyFile), `readAs`
// then saying which; `progress` is told how far Record::History is. Throws
// the Norvak::Exception of Record::History when the file reads as neither,
// SQLite::Exception, std::bad_alloc.
std::vector<EntryInfo> ReadEntries(const std::string& path, std::string& readAs,
                                   const ProgressCallback& progress = {});

// ReadEntries for a command that reads the one record file `path`, its
// progress shown as `phase` (Progress). A failure ends the command with a
// message that it cannot do `what` ("verify") on `path`: throws Failure,
// Stopped.
std::vector<EntryInfo> ReadEntriesOrFail(const std::string& path, std::string& readAs,
                                         const std::string& phase, const std::string& what);

// The exit status of a command over `entries`: 0 when both digests of every
// entry match, 3 otherwise.
int EntriesStatus(const std::vector<EntryInfo>& entries);

// ReviewSeals for a command that reads the one file `path`, whose entries
// ReadEntriesOrFail gave as read as `readAs` (a file from elsewhere has its
// seals not read). A failure ends the command with a message that it
// cannot do `what` on `path`: throws Failure.
SealReview ReviewSealsOrFail(const std::string& path, const std::string& readAs,
                             const std::vector<EntryInfo>& entries, const SealPolicy& policy,
                             const std::string& what);

// Reads every entry of the record file at `path` with both digests
// recomputed (Record::History). A file that does not read under the
// database key is looked into read-only as an export or a plain record file
// (SurveyFile), so that an archive of exports is checked too. A file that
// cannot be opened or read (no such file, no permission, a folder, another
// key, not a record file) comes back Unreadable with the reason; so does a
// symbolic link, which the library does not read through, and a name that
// is not UTF-8 (kNotUtf8), which the library takes as text. The seals are
// checked as `policy` says (ReviewSeals), and a seal finding makes the
// file's status Findings. Needs the database
// key set; any thread may call it. Throws nothing.
FileCheck CheckFile(const std::string& path, const SealPolicy& policy);

// FNV-1a 64 of the bytes of `text`: the same on every machine, so that
// machines that split a set of files by it agree on who checks which.
std::uint64_t PathHash(std::string_view text);

// Whether `a` and `b` name the same file (by device and inode, so other
// names for it count too); false unless both exist.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace Norvak::cli
