// Every library operation run once for each file operation it makes, with
// that one failing (an I/O error, or for writes a full disk): whatever the
// failure, the operation reports it as the library says it may, leaves no
// descriptor open, keeps every published version, and leaves the record file
// and the audit log as they were or with the whole change and all its events:
// never one without the other. The same holds when the power goes at any
// sync the operation makes, and what an operation that returned wrote must
// outlive a power cut right after.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/Seal.h>
#include <norvak/UserProxy.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/StepCodes.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Faults.h"
#include "support/Records.h"
#include "support/SshTools.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Problems = std::vector<std::string>;
using test::Fault;
using test::StoredEntry;
using test::StoredEvent;

// Contents larger than a page, so that they take overflow pages.
Bytes Content(unsigned char seed, std::size_t size) {
    // Byte i is seed + 7i + i / 256, cut to a byte, so each 256-byte block is shifted against the
    // last; for seed 1, byte 300 is (1 + 2100 + 1) mod 256 = 54. Each content below has its own
    // seed and size, so a check can tell which one a version holds.
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// The template's first published content, its working copy, what save writes and what the foreign
// import reads.
const Bytes kFirstPublished = Content(1, 3000);
const Bytes kWorkingCopy = Content(7, 3500);
const Bytes kSaved = Content(0x51, 2500);
const Bytes kForeign = Content(0x77, 1800);
// Contents of two pieces of the size the library reads and digests at a
// time (4 MiB), so that faults reach the piece loop and the thread that
// digests one piece while the next is read.
constexpr std::size_t kLargeSize = (4 << 20) + 512 * 1024;
const Bytes kLargeWorkingCopy = Content(0x23, kLargeSize);
// 4096 bytes longer than the working copy, so a large save changes the size as well as the bytes.
const Bytes kLargeSaved = Content(0x61, kLargeSize + 4096);
// Every operation that writes an event can fail in the audit log, so RunOnce accepts these codes
// beside each operation's own.
const std::set<int> kAuditCodes = {step::kLogEventOpen, step::kLogEventPrepare,
                                   step::kLogEventWrite};

// Compares the listed fields one by one; used wherever a whole version must survive a run
// unchanged.
bool Same(const StoredEntry& a, const StoredEntry& b) {
    return a.id == b.id && a.content == b.content && a.contentDigest == b.contentDigest &&
           a.published == b.published && a.created == b.created && a.modified == b.modified &&
           a.name == b.name && a.action == b.action && a.otherDigest == b.otherDigest;
}

bool Same(const StoredEvent& a, const StoredEvent& b) {
    return a.id == b.id && a.created == b.created && a.name == b.name &&
           a.eventType == b.eventType && a.detail == b.detail && a.digest == b.digest;
}

// The four-iterator std::equal also needs equal lengths, so a lost or an added entry is a
// mismatch, and so is a change of order.
bool SameEntries(const std::vector<StoredEntry>& a, const std::vector<StoredEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return Same(x, y); });
}

// A record file or audit log as a check reads it with faults off.
struct FileState {
    bool exists = false;
    Bytes bytes;             // as found, before any journal was rolled back
    std::string integrity;   // "ok", or what went wrong
    bool hasTables = false;  // its tables could be read
    std::vector<StoredEntry> entries;
    std::vector<StoredEvent> events;
    std::wstring owner;
    std::wstring computer;
};

enum class Kind { Record, AuditLog };

// Reads the raw bytes before opening the file with the key, so bytes shows the file as the run
// left it. A failure to open or to check integrity is kept as the integrity text rather than
// thrown, and a SQLite failure while reading the tables only leaves hasTables false. A missing
// file returns with exists false and nothing else filled.
FileState ReadState(const std::wstring& path, const std::wstring& key, Kind kind) {
    FileState state;
    const fs::path file = platform::ToUtf8(path);
    state.exists = fs::exists(file);
    if (!state.exists) {
        return state;
    }
    state.bytes = test::ReadBytes(file);
    try {
        SQLite::Database database = storage::OpenDatabase(path, key);
        // The checks compare this text with "ok", which is what integrity_check returns for a
        // sound database.
        state.integrity = database.execAndGet("PRAGMA integrity_check").getString();
    } catch (const SQLite::Exception& failure) {
        state.integrity = failure.what();
    }
    try {
        // A record yields its entries and the Owner and ComputerID values; an audit log yields
        // only its events.
        if (kind == Kind::Record) {
            state.entries = test::ReadEntries(path, key);
            state.owner = test::ReadValue(path, key, "Owner");
            state.computer = test::ReadValue(path, key, "ComputerID");
        } else {
            state.events = test::ReadEvents(path, key);
        }
        state.hasTables = true;
    } catch (const SQLite::Exception&) {
    }
    return state;
}

// Keeps the entries whose published flag is 1, in stored order.
std::vector<StoredEntry> Published(const std::vector<StoredEntry>& entries) {
    std::vector<StoredEntry> published;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(published),
                 [](const StoredEntry& entry) { return entry.published == 1; });
    return published;
}

// The first entry whose published flag is 0, or nullptr when none has it.
const StoredEntry* Unpublished(const std::vector<StoredEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.published == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// The entry with this id, or nullptr; a publish keeps the old working copy's id, so it is found
// again this way.
const StoredEntry* WithId(const std::vector<StoredEntry>& entries, std::int64_t id) {
    for (const auto& entry : entries) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// Digest of the whole buffer through the library's DigestBuffer, kDigestSize bytes long, to
// compare with a stored contentDigest.
Bytes Sha256(const Bytes& bytes) {
    Bytes digest(kDigestSize);
    DigestBuffer(digest.data(), bytes.data(), bytes.size());
    return digest;
}

// Collects a broken invariant instead of failing at once, so each run reports all of its problems
// together with the operation and fault point.
void Require(Problems& problems, bool holds, const std::string& what) {
    if (!holds) {
        problems.push_back(what);
    }
}

// The files every run starts from, made once with faults off.
class Template {
  public:
    // Builds every file with faults off. record.nvk ends with two published versions and
    // kWorkingCopy as its working copy; destination.nvk is an export taken before that last save,
    // so a new export can be told apart from it. source.nvk has two published versions and a
    // working copy, and export.nvk and plain.nvk are made from it for the own-format imports.
    Template() {
        // The audit log comes first, so the events of every later step are already in it when its
        // state is read as the baseline for CommonChecks.
        Initialize(L"hij", Path("audit.log"));
        Record record(Path("record.nvk"), false);
        record.Save(kFirstPublished);
        record.Publish();
        record.Save(Content(2, 1200));
        record.Publish();
        record.Save(Content(3, 4000));

        Record source(Path("source.nvk"), false);
        source.Save(Content(4, 2000));
        source.Publish();
        source.Save(Content(5, 2100));
        source.Publish();
        source.Save(Content(6, 900));
        source.Export(Path("export.nvk"));
        fs::copy_file(File("source.nvk"), File("plain.nvk"));
        {
            SQLite::Database plain = storage::OpenDatabase(Path("plain.nvk"), GetKey());
            storage::Rekey(plain, L"");
        }
        record.Export(Path("destination.nvk"));
        record.Save(kWorkingCopy);
        test::WriteBytes(File("foreign.bin"), kForeign);
        // Nothing there reads as a record file: an import puts its copy in
        // its place.
        test::WriteBytes(File("empty.nvk"), {});

        Record large(Path(kLarge, "large.nvk"), false);
        large.Save(kLargeWorkingCopy);

        // The key seals are made with, read once with faults off.
        const fs::path keyFile = key_folder_.path() / "seal-key";
        // MakeSshKey runs ssh-keygen with these options; without a key the suite's setup stops
        // here.
        if (!test::MakeSshKey(keyFile, "-t ed25519 -N ''")) {
            throw std::runtime_error("ssh-keygen made no key");
        }
        // Opened once here; each Work builds its own SigningKey from this one.
        key_ = SigningKey::Open(keyFile, {});

        // Read last, after every file is final and with faults still off: these are the before
        // states that each check compares with.
        record_ = ReadState(Path("record.nvk"), GetKey(), Kind::Record);
        large_ = ReadState(Path(kLarge, "large.nvk"), GetKey(), Kind::Record);
        source_ = ReadState(Path("source.nvk"), GetKey(), Kind::Record);
        log_ = ReadState(Path("audit.log"), GetKey(), Kind::AuditLog);
    }

    // The files every run copies, and the one that only runs with large
    // content copy.
    const fs::path& folder() const { return folder_.path(); }
    fs::path LargeFile() const { return large_folder_.path() / "large.nvk"; }
    // The record files, the source of the imports and the audit log as every
    // run finds them.
    const FileState& record() const { return record_; }
    const FileState& large() const { return large_; }
    const FileState& source() const { return source_; }
    const FileState& log() const { return log_; }
    // key_ is always set once the constructor returns, since Open's result is assigned or the
    // constructor has thrown.
    const SigningKey& key() const { return *key_; }
    // Reads a file as the template made it, for checks that a run left it byte for byte.
    Bytes BytesOf(const char* name) const { return test::ReadBytes(File(name)); }

  private:
    // The Place tag only selects large_folder_; its value is never read.
    enum Place { kCommon, kLarge };
    std::wstring Path(const char* name) const { return folder_.File(name); }
    std::wstring Path(Place, const char* name) const { return large_folder_.File(name); }
    fs::path File(const char* name) const { return folder_.path() / name; }

    test::TempFolder folder_;
    test::TempFolder large_folder_;
    test::TempFolder key_folder_;
    std::optional<SigningKey> key_;
    FileState record_;
    FileState large_;
    FileState source_;
    FileState log_;
};

// One run's folder: a copy of the template's files, the audit log among
// them the library's log.
class Work {
  public:
    // Copies each template file into a fresh folder, so runs never share files, and copies
    // large.nvk only when asked. CreateAuditLog is then called on the copied log's path, and
    // record points at the copied record.nvk, so each run's library calls stay in this folder.
    Work(const Template& from, bool large) : key(from.key()) {
        for (const auto& item : fs::directory_iterator(from.folder())) {
            fs::copy_file(item.path(), folder_.path() / item.path().filename());
        }
        if (large) {
            fs::copy_file(from.LargeFile(), folder_.path() / "large.nvk");
        }
        CreateAuditLog(Path("audit.log"));
        record.Path = Path("record.nvk");
    }

    const fs::path& folder() const { return folder_.path(); }
    std::wstring Path(const char* name) const { return folder_.File(name); }
    fs::path File(const char* name) const { return folder_.path() / name; }
    // Reads one of this run's record files with the given key, as a check sees it.
    FileState Record(const char* name, const std::wstring& key) const {
        return ReadState(Path(name), key, Kind::Record);
    }

    // Points at record.nvk; operations on other files build their own Record.
    Norvak::Record record;
    SigningKey key;

  private:
    test::TempFolder folder_;
};

struct Operation {
    // Names the operation in failures and tallies, and is the key
    // TheFailedCallsErrnoIsTheStepsReason looks up.
    const char* name;
    // The step codes the operation may throw besides the audit log's.
    std::set<int> codes;
    // Runs the operation.
    std::function<void(Work&)> run;
    // The details of the events a successful run adds to the audit log.
    std::function<std::vector<std::wstring>(const Work&)> events;
    // What the run left, read with faults off. `succeeded`: it returned;
    // `logged`: the audit log gained the events of a success.
    std::function<void(const Template&, Work&, bool succeeded, bool logged, Problems&)> check;
    // Works on large.nvk, whose working copy has large content.
    bool large = false;
};

// For the operations that only read: the record file is as it was.
void RecordUntouched(const Template& from, const Work& work, Problems& problems) {
    // A byte comparison: any write to the file, even one that leaves the same entries, counts as a
    // change.
    Require(problems, test::ReadBytes(work.File("record.nvk")) == from.record().bytes,
            "the record file changed");
}

// The record file after an operation that may change its working copy
// only: every published version is kept, and the working copy is the old one
// or one that `changed` accepts.
void WorkingCopyOnly(const FileState& from, const Work& work, const char* file, bool succeeded,
                     bool logged, const std::function<bool(const StoredEntry&)>& changed,
                     Problems& problems) {
    // Read with faults off after the run; from is the template's state of the same file.
    const FileState after = work.Record(file, GetKey());
    const StoredEntry* before = Unpublished(from.entries);
    const StoredEntry* now = Unpublished(after.entries);
    Require(problems, SameEntries(Published(after.entries), Published(from.entries)),
            "the published versions changed");
    // One working copy must exist either way. A logged run must leave one that changed accepts,
    // and an unlogged run must leave the old one.
    Require(problems, now != nullptr && (logged ? changed(*now) : Same(*now, *before)),
            logged ? "logged, but the working copy is not the new one"
                   : "not logged, but the working copy changed");
    // Success requires the events; a failure may still have logged, since a change that is logged
    // can end in an error.
    Require(problems, !succeeded || logged, "success, but not logged");
}

// A publish: the working copy U is published, with a next working copy V
// that holds U's content, or nothing changed at all.
void PublishedOrUntouched(const FileState& from, const Work& work, const char* file, bool succeeded,
                          bool logged, Problems& problems) {
    const auto& before = from.entries;
    const StoredEntry& u = *Unpublished(before);
    const FileState after = work.Record(file, GetKey());
    const auto& now = after.entries;
    // Without the events nothing may have changed, and the run cannot have returned.
    if (!logged) {
        Require(problems, SameEntries(now, before), "not logged, but the record changed");
        Require(problems, !succeeded, "success, but not logged");
        return;
    }
    // With the events, the publish adds exactly one entry. The slices below assume that count, so
    // they are skipped when it is wrong.
    Require(problems, now.size() == before.size() + 1, "not exactly one new entry");
    if (now.size() != before.size() + 1) {
        return;
    }
    // All but the last two new entries must equal all but the last old one, the published versions
    // before U: with before P1, P2, U and now P1, P2, U, V, P1 and P2 are compared.
    Require(problems,
            SameEntries(std::vector<StoredEntry>(now.begin(), now.end() - 2),
                        std::vector<StoredEntry>(before.begin(), before.end() - 1)),
            "published versions changed");
    // U keeps its id when published, so it is found by id and must keep its content, digest and
    // creation time, now with action Published.
    const StoredEntry* published = WithId(now, u.id);
    Require(problems,
            published != nullptr && published->published == 1 && published->content == u.content &&
                published->contentDigest == u.contentDigest && published->created == u.created &&
                published->action == L"Published",
            "the working copy was not published as it was");
    // The new last entry is the next working copy: created unpublished, with U's content and
    // digest.
    const StoredEntry& next = now.back();
    Require(problems,
            next.published == 0 && next.action == L"Created" && next.content == u.content &&
                next.contentDigest == u.contentDigest,
            "the next working copy is not a copy of the one published");
}

std::function<bool(const StoredEntry&)> Holds(const Bytes& content, const std::wstring& action,
                                              const StoredEntry& before) {
    // The predicate for WorkingCopyOnly. The working copy keeps its id and creation time, holds
    // content with a digest recomputed from it, and carries action. The captures are copies, so
    // the predicate outlives its arguments.
    return [content, action, before](const StoredEntry& entry) {
        return entry.id == before.id && entry.content == content &&
               entry.contentDigest == Sha256(content) && entry.action == action &&
               entry.created == before.created;
    };
}

// True when the file `name` holds what an own-format import of the
// template's source makes: its working copy and newest published version,
// claimed for this user.
bool HoldsImport(const Template& from, const Work& work, const char* name) {
    const FileState after = work.Record(name, GetKey());
    const auto& sourceEntries = from.source().entries;
    // The source's last two entries are its newest published version and its working copy, and the
    // import must hold those two, in that order.
    const std::vector<StoredEntry> imported = {sourceEntries[sourceEntries.size() - 2],
                                               sourceEntries.back()};
    return after.integrity == "ok" && SameEntries(after.entries, imported) &&
           after.owner == UserProxy().UserName && after.computer == L"compid";
}

// An own-format import: the record file is the old one, or holds the
// source's working copy and newest published version, claimed for this user.
void ImportedOrUntouched(const Template& from, const Work& work, const char* source, bool succeeded,
                         bool logged, Problems& problems) {
    // An import must never write to its source.
    Require(problems, test::ReadBytes(work.File(source)) == from.BytesOf(source),
            "the source changed");
    // A logged import must leave the import in record.nvk; an unlogged one must leave its entries
    // as the template had them, compared by entries and not by bytes.
    const bool isImported = HoldsImport(from, work, "record.nvk");
    Require(problems,
            logged
                ? isImported
                : SameEntries(work.Record("record.nvk", GetKey()).entries, from.record().entries),
            logged ? "logged, but nothing was imported" : "not logged, but the record changed");
    // A returned import must have left the import in place.
    Require(problems, !succeeded || isImported, "success, but nothing was imported");
}

// Each entry gives an operation's name, the step codes it may throw, how to run it, the events a
// success logs and the check of what it leaves. The list is built anew on every call.
std::vector<Operation> Operations() {
    using namespace step;
    // A publish also ends in kBlankEntryPrepare and kBlankEntryInsert, since it creates the next
    // blank working copy, as create does.
    const std::set<int> createCodes = {
        kCreateReplace,    kCreateOpen,       kCreateVersionTable, kCreateComputerTable,
        kCreateOwnerTable, kCreateEntryTable, kCreateVersion,      kCreateComputer,
        kCreateOwner,      kBlankEntryOpen,   kBlankEntryPrepare,  kBlankEntryInsert};
    const std::set<int> saveCodes = {kSaveOpen, kSavePrepare, kSaveQuery, kSaveNoWorkingCopy,
                                     kSaveUpdate};
    const std::set<int> importCodes = {
        kImportOpenSource,   kImportProbeKeyPrefix, kImportProbeNoKey, kImportCopy,
        kImportTemporary,    kImportOpenCopy,       kImportSchema,     kImportDropVersions,
        kImportReadComputer, kImportClaimComputer,  kImportClaimOwner, kImportTakeRows};
    // For operations that log nothing: CommonChecks then requires no new events, and logged is
    // false.
    auto none = [](const Work&) { return std::vector<std::wstring>(); };
    // The expected details name files in this run's own folder, so they are built from each run's
    // paths.
    auto saveEvents = [](const char* file) {
        return [file](const Work& work) {
            return std::vector<std::wstring>{L"Updated unplublished record in: " + work.Path(file)};
        };
    };
    auto publishEvents = [](const char* file) {
        return [file](const Work& work) {
            return std::vector<std::wstring>{
                L"Published record in: " + work.Path(file),
                L"Created blank unpublished record in: " + work.Path(file)};
        };
    };
    // A fresh Record on this run's large.nvk, since work.record points at record.nvk.
    auto large = [](const Work& work) {
        Norvak::Record record;
        record.Path = work.Path("large.nvk");
        return record;
    };
    auto largeUntouched = [](const Template& from, Work& work, bool, bool, Problems& problems) {
        Require(problems, test::ReadBytes(work.File("large.nvk")) == from.large().bytes,
                "the large record file changed");
    };
    // Ignores succeeded and logged: an operation that only reads must leave record.nvk's bytes as
    // they were, whatever happened.
    auto readOnly = [](const Template& from, Work& work, bool, bool, Problems& problems) {
        RecordUntouched(from, work, problems);
    };
    auto importEvent = [](const char* source, const wchar_t* computer) {
        return [source, computer](const Work& work) {
            return std::vector<std::wstring>{L"Imported Norvak file from computer " +
                                             std::wstring(computer) + L" and file " +
                                             work.Path(source) + L" to " + work.Path("record.nvk")};
        };
    };
    auto importOwn = [](const char* source) {
        return [source](const Template& from, Work& work, bool succeeded, bool logged,
                        Problems& problems) {
            ImportedOrUntouched(from, work, source, succeeded, logged, problems);
        };
    };

    return {
        {"create", createCodes, [](Work& work) { Record().Create(work.Path("new.nvk"), false); },
         [](const Work& work) {
             return std::vector<std::wstring>{
                 L"Created record file: " + work.Path("new.nvk"),
                 L"Created blank unpublished record in: " + work.Path("new.nvk")};
         },
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             RecordUntouched(from, work, problems);
             // new.nvk may be missing; when it exists it must read whole.
             const FileState made = work.Record("new.nvk", GetKey());
             Require(problems, !made.exists || made.integrity == "ok",
                     "new file: " + made.integrity);
             // At most one entry, none published, and any entry blank with action Created.
             Require(problems, Published(made.entries).empty() && made.entries.size() <= 1,
                     "the new file holds more than a working copy");
             for (const auto& entry : made.entries) {
                 Require(problems, !entry.content && entry.action == L"Created",
                         "the new working copy is not blank");
             }
             // A returned create must also have set the owner and the computer.
             Require(
                 problems,
                 !succeeded || (made.entries.size() == 1 && made.owner == UserProxy().UserName &&
                                made.computer == L"compid"),
                 "success, but the new file is incomplete");
             // A file that exists at all must come with its events and its single working copy.
             Require(problems, !made.exists || (logged && made.entries.size() == 1),
                     "a new file without its events, or without its working copy");
         }},
        {"save", saveCodes, [](Work& work) { work.record.Save(kSaved); }, saveEvents("record.nvk"),
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             WorkingCopyOnly(from.record(), work, "record.nvk", succeeded, logged,
                             Holds(kSaved, L"Modified", *Unpublished(from.record().entries)),
                             problems);
         }},
        {"load",
         {kLoadOpen, kLoadWorkingQuery},
         [](Work& work) {
             // A wrong result is thrown as std::runtime_error, which RunOnce reports as a problem
             // and not as an allowed failure.
             if (work.record.Load(false) != kWorkingCopy) {
                 throw std::runtime_error("loaded the wrong content");
             }
         },
         none,
         readOnly},
        {"load published",
         {kLoadOpen, kLoadPublishedQuery},
         [](Work& work) {
             // The test expects the content of the template's first publish.
             if (work.record.Load(true) != kFirstPublished) {
                 throw std::runtime_error("loaded the wrong content");
             }
         },
         none,
         readOnly},
        {"verify",
         {kVerifyOpen, kVerifyQuery},
         [](Work& work) {
             // 0 from Verify is how CommonChecks also reads a file that checked.
             if (work.record.Verify() != 0) {
                 throw std::runtime_error("an unaltered file did not verify");
             }
         },
         none,
         readOnly},
        {"verify one",
         {kVerifyEntryOpen, kVerifyEntryQuery},
         [](Work& work) {
             if (work.record.Verify(2) != 0) {
                 throw std::runtime_error("an unaltered entry did not verify");
             }
         },
         none,
         readOnly},
        {"owner",
         {kOwnerOpen, kOwnerQuery},
         [](Work& work) {
             if (work.record.GetOwner() != UserProxy().UserName) {
                 throw std::runtime_error("read the wrong owner");
             }
         },
         none,
         readOnly},
        {"publish",
         {kPublishOpen, kPublishQuery, kPublishNoWorkingCopy, kPublishPrepare, kPublishMark,
          kPublishCopyPrepare, kPublishCopy, kBlankEntryPrepare, kBlankEntryInsert},
         [](Work& work) { work.record.Publish(); },
         publishEvents("record.nvk"),
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             PublishedOrUntouched(from.record(), work, "record.nvk", succeeded, logged, problems);
         }},
        {"seal",
         {kSealOpen, kSealQuery, kSealWrite},
         [](Work& work) {
             work.record.Seal(0, L"approved", L"fault test", L"alice@example.com", work.key);
         },
         [](const Work& work) {
             return std::vector<std::wstring>{L"Sealed version 2 of: " + work.Path("record.nvk") +
                                              L" as approved by alice@example.com"};
         },
         [](const Template& from, Work& work, bool, bool logged, Problems& problems) {
             // Sealing must leave the entries alone.
             Require(
                 problems,
                 SameEntries(work.Record("record.nvk", GetKey()).entries, from.record().entries),
                 "the entries changed");
             std::vector<SealCheck> seals;
             try {
                 // A seal that cannot be read is a problem; otherwise there must be one seal when
                 // logged and none when not, and with nullptr a sound seal is expected to give
                 // NotChecked.
                 seals = work.record.CheckSeals(nullptr);
             } catch (const Exception& failure) {
                 problems.push_back("the seals cannot be read: " +
                                    platform::ToUtf8(failure.GetText()));
             }
             Require(problems, seals.size() == (logged ? 1u : 0u),
                     logged ? "the event without its seal" : "a seal without its event");
             Require(problems, seals.empty() || seals[0].verdict == SealVerdict::NotChecked,
                     "the seal does not check: " + (seals.empty() ? "" : seals[0].detail));
         }},
        {"save large", saveCodes, [large](Work& work) { large(work).Save(kLargeSaved); },
         saveEvents("large.nvk"),
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             WorkingCopyOnly(from.large(), work, "large.nvk", succeeded, logged,
                             Holds(kLargeSaved, L"Modified", *Unpublished(from.large().entries)),
                             problems);
         },
         true},
        {"load large",
         {kLoadOpen, kLoadWorkingQuery},
         [large](Work& work) {
             if (large(work).Load(false) != kLargeWorkingCopy) {
                 throw std::runtime_error("loaded the wrong content");
             }
         },
         none,
         largeUntouched,
         true},
        {"verify large",
         {kVerifyOpen, kVerifyQuery},
         [large](Work& work) {
             if (large(work).Verify() != 0) {
                 throw std::runtime_error("an unaltered file did not verify");
             }
         },
         none,
         largeUntouched,
         true},
        {"publish large",
         {kPublishOpen, kPublishQuery, kPublishNoWorkingCopy, kPublishPrepare, kPublishMark,
          kPublishCopyPrepare, kPublishCopy, kBlankEntryPrepare, kBlankEntryInsert},
         [large](Work& work) { large(work).Publish(); },
         publishEvents("large.nvk"),
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             PublishedOrUntouched(from.large(), work, "large.nvk", succeeded, logged, problems);
         },
         true},
        {"export",
         {kExportWrite, kExportRekey},
         [](Work& work) { work.record.Export(work.Path("destination.nvk")); },
         [](const Work& work) {
             return std::vector<std::wstring>{L"Exported record file " + work.Path("record.nvk") +
                                              L" to " + work.Path("destination.nvk")};
         },
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             RecordUntouched(from, work, problems);
             const Bytes destination = test::ReadBytes(work.File("destination.nvk"));
             // The export is opened with GetKeyPrefix() and not GetKey().
             const FileState exported = work.Record("destination.nvk", GetKeyPrefix());
             // It counts as an export only when it reads whole and holds record.nvk's entries as
             // the template had them.
             const bool isExport =
                 exported.integrity == "ok" && SameEntries(exported.entries, from.record().entries);
             // The event goes first: a failure may leave it without the file.
             Require(problems,
                     logged ? isExport || destination == from.BytesOf("destination.nvk")
                            : destination == from.BytesOf("destination.nvk"),
                     logged ? "the destination is neither the old file nor an export"
                            : "not logged, but the destination changed");
             Require(problems, !succeeded || isExport, "success, but no export");
         }},
        {"import export", importCodes,
         [](Work& work) { work.record.Import(work.Path("export.nvk")); },
         importEvent("export.nvk", L"compid"), importOwn("export.nvk")},
        {"import plain", importCodes,
         [](Work& work) { work.record.Import(work.Path("plain.nvk")); },
         importEvent("plain.nvk", L"compid"), importOwn("plain.nvk")},
        {"import to a file", importCodes,
         [](Work& work) {
             // Imports into empty.nvk through a Record of its own.
             Norvak::Record record;
             record.Path = work.Path("empty.nvk");
             record.Import(work.Path("export.nvk"));
         },
         [](const Work& work) {
             return std::vector<std::wstring>{
                 L"Imported Norvak file from computer compid and file " + work.Path("export.nvk") +
                 L" to " + work.Path("empty.nvk")};
         },
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             RecordUntouched(from, work, problems);
             const bool isImported = HoldsImport(from, work, "empty.nvk");
             // Untouched means empty.nvk is still zero bytes long.
             const bool untouched = test::ReadBytes(work.File("empty.nvk")).empty();
             // The event goes first: a failure may leave it without the file.
             Require(problems, logged ? isImported || untouched : untouched,
                     logged ? "the file is neither the old one nor the import"
                            : "not logged, but the file changed");
             Require(problems, !succeeded || isImported, "success, but nothing was imported");
         }},
        {"import foreign",
         {kImportOpenSource, kImportProbeKeyPrefix, kImportProbeNoKey, kImportForeignRead,
          kSaveOpen, kSaveQuery, kSaveNoWorkingCopy, kSavePrepare, kSaveUpdate},
         [](Work& work) { work.record.Import(work.Path("foreign.bin")); },
         [](const Work& work) {
             // The expected order is the save's event, then the import's.
             return std::vector<std::wstring>{
                 L"Updated unplublished record in: " + work.Path("record.nvk"),
                 L"Imported NON-Norvak file from " + work.Path("foreign.bin") + L" to " +
                     work.Path("record.nvk")};
         },
         [](const Template& from, Work& work, bool succeeded, bool logged, Problems& problems) {
             Require(problems, test::ReadBytes(work.File("foreign.bin")) == kForeign,
                     "the source changed");
             // The working copy must hold the foreign bytes with action Imported.
             WorkingCopyOnly(from.record(), work, "record.nvk", succeeded, logged,
                             Holds(kForeign, L"Imported", *Unpublished(from.record().entries)),
                             problems);
         }},
        {"copy",
         {kCopyWrite, kCopyOpen, kCopyClaimComputer, kCopyClaimOwner},
         [](Work& work) { Record(work.Path("copy.nvk"), work.record); },
         none,
         [](const Template& from, Work& work, bool succeeded, bool, Problems& problems) {
             RecordUntouched(from, work, problems);
             // Constructing a Record from copy.nvk's path and work.record makes the copy and logs
             // nothing. A copy may be missing, but one that exists must hold every entry and
             // already be claimed by this user; a success also needs the computer set.
             const FileState copy = work.Record("copy.nvk", GetKey());
             Require(problems,
                     !copy.exists || (copy.integrity == "ok" &&
                                      SameEntries(copy.entries, from.record().entries) &&
                                      copy.owner == UserProxy().UserName),
                     "a copy that lost entries or is not claimed");
             Require(
                 problems,
                 !succeeded || (copy.owner == UserProxy().UserName && copy.computer == L"compid"),
                 "success, but the copy is not claimed");
         }},
        {"log event",
         {},
         [](Work&) { LogEvent(L"fault injection", 1); },
         [](const Work&) { return std::vector<std::wstring>{L"fault injection"}; },
         readOnly},
        {"create audit log",
         {kCreateLogOpen, kCreateLogVersionTable, kCreateLogComputerTable, kCreateLogEventTable,
          kCreateLogVersion, kCreateLogComputer},
         [](Work& work) { CreateAuditLog(work.Path("new.log")); },
         none,
         [](const Template& from, Work& work, bool succeeded, bool, Problems& problems) {
             RecordUntouched(from, work, problems);
             const FileState log = ReadState(work.Path("new.log"), GetKey(), Kind::AuditLog);
             // new.log may be missing; one that exists must read whole with exactly one event, and
             // a success needs that to be the creation event with a digest that recomputes.
             Require(problems, !log.exists || log.integrity == "ok", "new log: " + log.integrity);
             Require(problems, !log.exists || log.events.size() == 1,
                     "the new log does not hold exactly its first event");
             Require(problems,
                     !succeeded ||
                         (log.events.size() == 1 && log.events[0].detail == L"Audit log created" &&
                          log.events[0].DigestRecomputes()),
                     "success, but the new log is incomplete");
         }},
    };
}

// What the run threw, as a problem when the operation may not throw it,
// and the system's reason that came with a step's failure.
struct Outcome {
    bool succeeded = false;
    std::optional<std::string> problem;
    std::error_code reason;
};

// Runs the operation once and sorts how it ended. A library Exception is allowed only when its
// code is one of the operation's or an audit code, and the reason it carries is passed on. A
// SQLite::Exception is a plain failure with no problem and no reason, and any other std::exception
// is a problem.
Outcome RunOnce(const Operation& operation, Work& work) {
    try {
        operation.run(work);
        return {true, std::nullopt, {}};
    } catch (const Exception& failure) {
        const std::string text = platform::ToUtf8(failure.GetText());
        const std::string prefix = "NorvakProxy:";
        // rfind(prefix, 0) == 0 tests for the prefix, and atoi reads the number after it:
        // "NorvakProxy:220" gives 220. Any other text gives -1, which is in no set.
        const int code = text.rfind(prefix, 0) == 0 ? std::atoi(text.c_str() + prefix.size()) : -1;
        if (operation.codes.count(code) == 0 && kAuditCodes.count(code) == 0) {
            return {false, "threw " + text + ", not one of its codes", failure.Reason()};
        }
        return {false, std::nullopt, failure.Reason()};
    } catch (const SQLite::Exception&) {
        // A storage failure outside the coded steps, let through.
    } catch (const std::exception& failure) {
        return {false, std::string("threw ") + failure.what(), {}};
    }
    // Reached only from the SQLite catch.
    return {false, std::nullopt, {}};
}

// The checks every operation shares: the audit log keeps its events and
// gains only the first events of a success; the record file reads whole.
bool CommonChecks(const Template& from, const Operation& operation, Work& work, bool succeeded,
                  Problems& problems) {
    const FileState log = ReadState(work.Path("audit.log"), GetKey(), Kind::AuditLog);
    Require(problems, log.integrity == "ok", "audit log: " + log.integrity);
    const auto& before = from.log().events;
    const auto& after = log.events;
    // The template's events must survive unchanged and in order, as the start of the log.
    Require(problems,
            after.size() >= before.size() &&
                std::equal(before.begin(), before.end(), after.begin(),
                           [](const auto& x, const auto& y) { return Same(x, y); }),
            "the audit log lost or changed events");
    // Built from this run's paths, since event details name the run's own files.
    const std::vector<std::wstring> expected = operation.events(work);
    std::vector<std::wstring> added;
    // Starting at the smaller size keeps the loop inside after when the log got shorter, which is
    // already reported above.
    for (std::size_t i = std::min(before.size(), after.size()); i < after.size(); ++i) {
        added.push_back(after[i].detail);
        Require(problems, after[i].DigestRecomputes(), "an event's digest does not recompute");
    }
    // The additions must be none, or every expected event in order: a part of a success's events
    // is refused.
    Require(problems, added.empty() || added == expected,
            "the audit log gained events other than all those of a success");
    Require(problems, !succeeded || added == expected, "success, but events are missing");

    // Large operations are checked on large.nvk instead.
    const char* file = operation.large ? "large.nvk" : "record.nvk";
    const FileState record = work.Record(file, GetKey());
    Require(problems, record.integrity == "ok", "record file: " + record.integrity);
    Record checked;
    checked.Path = work.Path(file);
    std::string verdict;
    try {
        // Verify must return 0 and not throw; anything it throws becomes the verdict text.
        verdict = checked.Verify() == 0 ? "" : "a digest does not match";
    } catch (const Exception& failure) {
        verdict = platform::ToUtf8(failure.GetText());
    } catch (const SQLite::Exception& failure) {
        verdict = failure.what();
    }
    Require(problems, verdict.empty(), "the record file does not verify: " + verdict);
    // This is the logged flag passed to the operation's own check: true only when events were
    // added and are exactly the expected ones, so it is always false for operations that log
    // nothing.
    return !added.empty() && added == expected;
}

struct Tally {
    long total = 0;  // the fault points the operation makes
    int points = 0;  // those tried
    // Reached faults that fell on the audit log.
    int onAuditLog = 0;
    // Reached faults after which no problem was found.
    int held = 0;
    int reasoned = 0;  // failures that gave the fault's errno as their reason
};

class FaultInjectionTest : public ::testing::Test {
  protected:
    // One Template for the whole suite, built before the first test and freed after the last;
    // every run only copies it.
    static void SetUpTestSuite() { template_ = new Template(); }
    static void TearDownTestSuite() {
        delete template_;
        template_ = nullptr;
    }
    static Template* template_;
};

Template* FaultInjectionTest::template_ = nullptr;

// The number of operations `fault` counts in a run of `operation`.
long FaultPointsOf(const Template& from, const Operation& operation, Fault fault) {
    // A fresh copy like the ones tried later. Arming at the largest long means the fault never
    // fires, so the run goes to its end and FaultPointsSeen gives how many operations of this kind
    // it made.
    Work work(from, operation.large);
    test::ArmFault(fault, std::numeric_limits<long>::max());
    RunOnce(operation, work);
    const long points = test::FaultPointsSeen();
    test::ClearFault();
    return points;
}

// The fault points to try of `points`, and one past them (a run that the
// fault does not reach): all of them; for the many page reads and writes of
// large content, the first and last ones, where files are opened and
// changes committed, and an even spread between, NORVAK_FAULT_EACH of each
// (10 unless set).
std::vector<long> PointsToTry(long points, bool large) {
    const char* setting = std::getenv("NORVAK_FAULT_EACH");
    // A setting below 1, or text atol cannot read, gives 1.
    const long each = setting != nullptr ? std::max(1L, std::atol(setting)) : 10;
    // last, one past the count, is the run the fault never reaches.
    const long last = points + 1;
    // With points = 1000 and each = 10: last = 1001 and step = (1001 - 20) / 10 = 98, so 1 to 10,
    // 992 to 1001 and 10, 108, 206 and on up to 990 are tried. Small counts make the difference
    // negative, giving a step of 1.
    const long step = std::max(1L, (last - 2 * each) / each);
    std::vector<long> tried;
    for (long at = 1; at <= last; ++at) {
        const bool atAnEnd = at <= each || at > last - each;
        // Operations that are not large try every point.
        if (!large || atAnEnd || (at - each) % step == 0) {
            tried.push_back(at);
        }
    }
    return tried;
}

TEST_F(FaultInjectionTest, EveryFailingFileOperationIsReportedAndHarmless) {
    constexpr int kProblemsShown = 5;
    std::map<std::string, Tally> tallies;
    for (const Operation& operation : Operations()) {
        int shown = 0;
        // Each fault kind is counted and tried on its own.
        for (Fault fault : {Fault::IoError, Fault::DiskFull, Fault::ShortWrite, Fault::TornWrite}) {
            // Counted separately for each fault kind, and all kinds add to the operation's total.
            const long points = FaultPointsOf(*template_, operation, fault);
            tallies[operation.name].total += points;
            for (long at : PointsToTry(points, operation.large)) {
                // A fresh copy for every point, so one run's damage never reaches the next.
                Work work(*template_, operation.large);
                // Counted before arming, so the comparison below covers only what the run leaves
                // open.
                const int descriptors = test::OpenDescriptors();
                test::ArmFault(fault, at);
                const Outcome outcome = RunOnce(operation, work);
                // Read before ClearFault, which ends the armed fault and returns whether it fired.
                const bool onAuditLog = test::FaultReachedAuditLog();
                const bool reached = test::ClearFault();

                Problems problems;
                if (outcome.problem) {
                    problems.push_back(*outcome.problem);
                }
                Require(problems, test::OpenDescriptors() == descriptors, "descriptors left open");
                // A run may fail only when the fault was actually hit.
                Require(problems, reached || outcome.succeeded, "failed without a fault");
                // A step that failed on the fault says why; no other reason
                // is the system's.
                Require(problems, !outcome.reason || outcome.reason == test::ReasonOf(fault),
                        "the reason given is " + outcome.reason.message());
                const bool logged =
                    CommonChecks(*template_, operation, work, outcome.succeeded, problems);
                // The operation's own check runs after the common checks and is given their logged
                // verdict.
                operation.check(*template_, work, outcome.succeeded, logged, problems);

                // Only points the fault reached count as tried and held; the last run, which the
                // fault did not reach, still reports its problems but adds nothing to those
                // counts.
                Tally& tally = tallies[operation.name];
                tally.points += reached ? 1 : 0;
                tally.onAuditLog += reached && onAuditLog ? 1 : 0;
                tally.held += reached && problems.empty() ? 1 : 0;
                tally.reasoned += outcome.reason ? 1 : 0;
                for (const auto& problem : problems) {
                    // At most five problems per operation are printed, across all fault kinds; the
                    // tallies are unaffected.
                    if (shown++ < kProblemsShown) {
                        ADD_FAILURE() << operation.name << ", " << test::NameOf(fault) << " at "
                                      << at << ": " << problem;
                    }
                }
                if (!reached) {
                    break;  // the operation ran to its end before the fault
                }
            }
        }
    }
    // Prints one line per operation and one for the sum, then fails unless every fault that fired
    // left every invariant holding.
    Tally all;
    auto print = [](const std::string& name, const Tally& tally) {
        std::printf(
            "fault points: %-16s %5d tried of %5ld (%4d in the audit log), held every invariant "
            "%5d, failed with the system's reason %5d\n",
            name.c_str(), tally.points, tally.total, tally.onAuditLog, tally.held, tally.reasoned);
    };
    for (const auto& [name, tally] : tallies) {
        print(name, tally);
        all.total += tally.total;
        all.points += tally.points;
        all.onAuditLog += tally.onAuditLog;
        all.held += tally.held;
        all.reasoned += tally.reasoned;
    }
    print("all", all);
    const int points = all.points;
    const int held = all.held;
    EXPECT_EQ(held, points);
}

// The errno of the call that failed is the failing step's reason, whether
// SQLite made the call or the library did.
TEST_F(FaultInjectionTest, TheFailedCallsErrnoIsTheStepsReason) {
    const struct {
        const char* operation;
        Fault fault;
        long at;
        const char* text;
    } cases[] = {
        {"load", Fault::IoError, 1, "NorvakProxy:700"},      // SQLite opens the record file
        {"save", Fault::DiskFull, 1, "NorvakProxy:220"},     // SQLite writes the journal
        {"export", Fault::DiskFull, 1, "NorvakProxy:1100"},  // the export's file is made
    };
    const std::vector<Operation> operations = Operations();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + ", " + test::NameOf(c.fault));
        // The operation is found by name, so these cases run the same definitions as the other
        // tests.
        const auto operation =
            std::find_if(operations.begin(), operations.end(),
                         [&](const Operation& o) { return o.name == std::string(c.operation); });
        ASSERT_NE(operation, operations.end());
        // at = 1 is the first point of that fault kind in the run.
        Work work(*template_, false);
        test::ArmFault(c.fault, c.at);
        try {
            operation->run(work);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& failure) {
            EXPECT_EQ(platform::ToUtf8(failure.GetText()), c.text);
            // The exception's Reason must be the error code this fault kind produces.
            EXPECT_EQ(failure.Reason(), test::ReasonOf(c.fault)) << failure.Reason().message();
        }
        // The fault must have fired; otherwise the exception came from elsewhere.
        EXPECT_TRUE(test::ClearFault());
    }
}

// How a run that the power cut short ended, as its child process tells.
enum class Ended { PowerCut, Succeeded, Failed, Problem, Died };

// Runs `operation` in a child process that loses the power at its `at`-th
// sync, or right after the operation when it makes fewer.
Ended RunUntilPowerCut(const Operation& operation, Work& work, long at, test::Cut cut) {
    // Flushes stdio before fork, so buffered output is not written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The power loss is armed on this run's folder only. CutPower after the run means that an
        // operation that returned is also cut right after.
        test::ArmPowerLoss(work.folder().string(), at, cut);
        const Outcome outcome = RunOnce(operation, work);
        test::CutPower();
        if (outcome.problem) {
            std::fprintf(stderr, "%s\n", outcome.problem->c_str());
        }
        // _exit skips atexit handlers and static destructors, so the child does not tear down the
        // suite's Template or the test framework's state. 2 is an exception the operation may not
        // throw, 0 a success and 1 an allowed failure.
        _exit(outcome.problem ? 2 : outcome.succeeded ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal all count as Died.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return Ended::Died;
    }
    switch (WEXITSTATUS(status)) {
        // test::kPowerCutStatus is read as the power having been cut; 0 and 1 are the child's own
        // codes, and any other status is a problem.
        case test::kPowerCutStatus:
            return Ended::PowerCut;
        case 0:
            return Ended::Succeeded;
        case 1:
            return Ended::Failed;
        default:
            return Ended::Problem;
    }
}

TEST_F(FaultInjectionTest, PowerLossAtEverySyncKeepsEveryInvariant) {
    // The most syncs tried for each operation and cut kind; the loop ends sooner at the first run
    // that does not end in a cut.
    constexpr long kMostSyncs = 1000;
    constexpr int kProblemsShown = 5;
    for (const Operation& operation : Operations()) {
        int shown = 0;
        for (test::Cut cut : {test::Cut::Clean, test::Cut::Torn}) {
            long syncs = 0;
            int held = 0;
            for (long at = 1; at <= kMostSyncs; ++at) {
                // A fresh copy per cut; the child writes into it, and the parent checks it only
                // after the child has exited.
                Work work(*template_, operation.large);
                const Ended ended = RunUntilPowerCut(operation, work, at, cut);
                Problems problems;
                Require(problems, ended != Ended::Died, "the child did not exit");
                Require(problems, ended != Ended::Problem, "the operation threw what it may not");
                // Nothing but the cut is armed, so with the power on the operation may not fail.
                Require(problems, ended != Ended::Failed, "failed with the power on");
                const bool succeeded = ended == Ended::Succeeded;
                const bool logged = CommonChecks(*template_, operation, work, succeeded, problems);
                operation.check(*template_, work, succeeded, logged, problems);
                held += problems.empty() ? 1 : 0;
                for (const auto& problem : problems) {
                    if (shown++ < kProblemsShown) {
                        ADD_FAILURE() << operation.name << ", " << test::NameOf(cut) << " at sync "
                                      << at << ": " << problem;
                    }
                }
                if (ended != Ended::PowerCut) {
                    break;  // the operation returned before this sync
                }
                // When the loop ends by break, syncs + 1 runs were made: one cut at each of syncs
                // syncs and one that ran to its end.
                syncs = at;
            }
            std::printf(
                "power loss: %-16s %-10s %3ld syncs, %3d of %3ld cuts held every invariant\n",
                operation.name, test::NameOf(cut), syncs, held, syncs + 1);
        }
    }
}

}  // namespace
}  // namespace Norvak

int main(int argc, char** argv) {
    // Before anything uses SQLite: the cipher VFS takes the default VFS of
    // its first use as the one it wraps.
    Norvak::test::InstallFaultInjection();
    // Names the audit log's file to the fault support before any test runs; the tally's onAuditLog
    // count comes from FaultReachedAuditLog.
    Norvak::test::WatchAuditLog("audit.log");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
