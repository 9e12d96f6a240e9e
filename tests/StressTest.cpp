// Several processes work on one record file and one audit log at once, each
// running a seeded random mix of every operation: save, publish, export,
// copy, import of a foreign file and of an own export, verify, load,
// logging an event of its own, and replacing the record file itself with a
// copy of another one or a new one (create over it). In one test they run
// to the end; in the other they are killed with SIGKILL at random moments,
// round after round, and each round starts from what the last one left.
//
// Each process writes what it began and what came back into a file of its
// own. Afterwards the files must tell one story with those reports:
//   - the record file reads whole, verifies, and has exactly one working
//     copy; so does every export and copy any process made;
//   - the audit log reads whole, every event's digest recomputes and its ids
//     have no gap;
//   - every successful operation has its event and every event its
//     operation; the published versions are those the events leave: one
//     per "Published" event after the last replacement of the record file,
//     plus the one an own-format import or a copy of the master keeps
//     (none for a create), so that every publish that succeeded is in the
//     file at its path unless a later replacement took the path. Copies log
//     no event: a process logs one before each copy over the record file
//     and one after it, between which the copy took its place;
//   - no file holds content that no successful save or foreign import
//     stored, a publish that nothing else could have raced keeps its
//     content, and no later save is lost under an earlier one;
//   - no operation finds the working copy missing or a digest failing.
// An operation may fail (a busy file, say) as long as it changed nothing;
// one killed mid-run may or may not have taken effect.
//
// NORVAK_STRESS_SEED replays a run (the seed is printed at the start; the
// interleaving of the processes still depends on timing);
// NORVAK_STRESS_OPERATIONS sets each process's operations in the test whose
// processes run to the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/StepCodes.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 4;
constexpr std::uint64_t kDefaultSeed = 20240611;
constexpr int kKillRounds = 5;
const std::string kSetupTag = "setup";

std::uint64_t Setting(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : otherwise;
}

// Nanoseconds on the monotonic clock, which every process on the machine
// shares, so that operations of different processes can be ordered.
std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The content stored under `tag`: a readable header naming it and filler of
// a length and bytes that follow from it, so any content found in a file
// tells which operation stored it and whether it arrived whole.
Bytes ContentOf(const std::string& tag) {
    const std::string header = "norvak-stress " + tag + "\n";
    std::seed_seq seed(tag.begin(), tag.end());
    std::mt19937 random(seed);
    Bytes bytes(header.begin(), header.end());
    const std::size_t filler = 100 + random() % 1900;
    for (std::size_t i = 0; i < filler; ++i) {
        bytes.push_back(static_cast<unsigned char>(random()));
    }
    return bytes;
}

std::string TagOf(const std::optional<Bytes>& content) {
    if (!content) {
        return "(no-content)";
    }
    const std::string prefix = "norvak-stress ";
    const auto newline = std::find(content->begin(), content->end(), '\n');
    if (content->size() > prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), content->begin()) && newline != content->end()) {
        std::string tag(content->begin() + static_cast<std::ptrdiff_t>(prefix.size()), newline);
        if (ContentOf(tag) == *content) {
            return tag;
        }
    }
    return "(unknown-bytes)";
}

// The files of a run, all in one folder.
struct Files {
    explicit Files(const test::TempFolder& folder) : folder(folder.path()) {}
    std::wstring Path(const std::string& name) const {
        return platform::FromUtf8((folder / name).string());
    }
    std::wstring Record() const { return Path("record.nvk"); }
    std::wstring AuditLog() const { return Path("audit.log"); }
    std::wstring Export(int process) const { return Path("export-" + std::to_string(process)); }
    std::wstring Copy(int process) const { return Path("copy-" + std::to_string(process)); }
    std::wstring Foreign(int process) const { return Path("foreign-" + std::to_string(process)); }
    // The record file as setup left it, copied over the record file.
    std::wstring Master() const { return Path("master.nvk"); }
    fs::path folder;
};

bool DigestsMatch(const test::StoredEntry& entry) {
    unsigned char digest[kDigestSize];
    if (entry.content) {
        DigestBuffer(digest, entry.content->data(), entry.content->size());
        if (!entry.contentDigest || *entry.contentDigest != Bytes(digest, digest + kDigestSize)) {
            return false;
        }
    }
    DigestEntry(digest, entry.published, entry.created, entry.modified, entry.name, entry.action);
    return entry.otherDigest == Bytes(digest, digest + kDigestSize);
}

// What a record file, export or copy holds, read directly.
struct Inspection {
    std::vector<std::string> problems;
    std::vector<std::string> published;  // content tags, by id
    std::vector<std::string> working;
};

Inspection Inspect(const std::wstring& path, const std::wstring& key) {
    Inspection found;
    if (std::string integrity = test::Integrity(path, key); integrity != "ok") {
        found.problems.push_back("does not read whole: " + integrity);
        return found;
    }
    std::vector<test::StoredEntry> entries;
    try {
        entries = test::ReadEntries(path, key);
    } catch (const SQLite::Exception& failure) {
        found.problems.push_back(std::string("cannot be read: ") + failure.what());
        return found;
    }
    for (const auto& entry : entries) {
        if (!DigestsMatch(entry)) {
            found.problems.push_back("entry " + std::to_string(entry.id) + " does not verify");
        }
        (entry.published == 0 ? found.working : found.published).push_back(TagOf(entry.content));
    }
    if (found.working.size() != 1) {
        found.problems.push_back("holds " + std::to_string(found.working.size()) +
                                 " working copies");
    }
    return found;
}

enum class Kind : char {
    Save = 'S',
    Publish = 'P',
    Export = 'E',
    Copy = 'C',
    ImportForeign = 'F',
    ImportOwn = 'I',
    Verify = 'V',
    LoadWorking = 'W',
    LoadPublished = 'L',
    Event = 'G',
    CopyOver = 'O',    // the master copied over the record file
    CreateOver = 'N',  // a new record file created over it
};

// How often each operation is drawn.
const std::pair<Kind, int> kMix[] = {
    {Kind::Save, 22},         {Kind::Publish, 16},  {Kind::Export, 6},   {Kind::Copy, 6},
    {Kind::ImportForeign, 4}, {Kind::ImportOwn, 4}, {Kind::Verify, 10},  {Kind::LoadWorking, 10},
    {Kind::LoadPublished, 8}, {Kind::Event, 10},    {Kind::CopyOver, 3}, {Kind::CreateOver, 2},
};

// Own-format imports and copies and creates over the record file replace
// the published versions, so they are drawn only in the first half of a
// run: versions published in the second half must all stay, which lets
// their contents be traced.
Kind Draw(std::mt19937_64& random, bool replacementsAllowed, bool exported) {
    int total = 0;
    for (const auto& [kind, weight] : kMix) {
        total += weight;
    }
    int pick = static_cast<int>(random() % static_cast<std::uint64_t>(total));
    Kind drawn = Kind::Save;
    for (const auto& [kind, weight] : kMix) {
        if (pick < weight) {
            drawn = kind;
            break;
        }
        pick -= weight;
    }
    if (drawn == Kind::ImportOwn && !(replacementsAllowed && exported)) {
        return Kind::Export;
    }
    if ((drawn == Kind::CopyOver || drawn == Kind::CreateOver) && !replacementsAllowed) {
        return Kind::Copy;
    }
    return drawn;
}

std::string Tag(int round, int process, int number) {
    return "r" + std::to_string(round) + "p" + std::to_string(process) + "n" +
           std::to_string(number);
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Appends one line to the process's report in one write, so that a kill
// never leaves half a line.
void Report(int fd, const std::string& line) {
    const std::string text = line + '\n';
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::_exit(4);
    }
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        text += ' ' + word;
    }
    return text;
}

// Runs `operations` operations on the shared files and reports each:
// "b KIND N TIME" before, then "o KIND N TIME [RESULT]" or "f KIND N TIME
// TEXT" after; a file it made is inspected and "x PROBLEM" and "t TAGS"
// lines follow.
[[noreturn]] void Work(const Files& files, int round, int process, std::uint64_t seed,
                       int operations, int fd) {
    try {
        Initialize(L"hij", files.AuditLog());
    } catch (const Exception& failure) {
        Report(fd, "x Initialize failed: " + platform::ToUtf8(failure.GetText()));
        ::_exit(3);
    }
    std::mt19937_64 random(seed);
    Record record;
    record.Path = files.Record();
    bool exported = fs::exists(platform::ToUtf8(files.Export(process)));
    for (int number = 0; number < operations; ++number) {
        const Kind kind = Draw(random, number < operations / 2, exported);
        const std::string tag = Tag(round, process, number);
        const std::string op =
            std::string(1, static_cast<char>(kind)) + ' ' + std::to_string(number) + ' ';
        if (kind == Kind::ImportForeign) {
            test::WriteBytes(platform::ToUtf8(files.Foreign(process)), ContentOf(tag));
        }
        Report(fd, "b " + op + std::to_string(Now()));
        std::string result;
        std::optional<std::pair<std::wstring, std::wstring>> made;  // path, key
        try {
            switch (kind) {
                case Kind::Save:
                    record.Save(ContentOf(tag));
                    break;
                case Kind::Publish:
                    record.Publish();
                    break;
                case Kind::Export:
                    record.Export(files.Export(process));
                    exported = true;
                    made.emplace(files.Export(process), GetKeyPrefix());
                    break;
                case Kind::Copy:
                    Record(files.Copy(process), record);
                    made.emplace(files.Copy(process), GetKey());
                    break;
                case Kind::ImportForeign:
                    record.Import(files.Foreign(process));
                    break;
                case Kind::ImportOwn:
                    record.Import(files.Export(process));
                    break;
                case Kind::Verify:
                    result = std::to_string(record.Verify());
                    break;
                case Kind::LoadWorking:
                case Kind::LoadPublished:
                    result = TagOf(record.Load(kind == Kind::LoadPublished));
                    break;
                case Kind::Event:
                    LogEvent(L"stress event " + platform::FromUtf8(tag), 2);
                    break;
                case Kind::CopyOver: {
                    LogEvent(L"stress replace " + platform::FromUtf8(tag), 2);
                    Record master;
                    master.Path = files.Master();
                    Record(files.Record(), master);
                    break;
                }
                case Kind::CreateOver:
                    Record().Create(files.Record(), true);
                    break;
            }
        } catch (const Exception& failure) {
            const std::error_code reason = failure.Reason();
            Report(fd, "f " + op + std::to_string(Now()) + ' ' +
                           platform::ToUtf8(failure.GetText()) +
                           (reason ? " (" + reason.message() + ")" : std::string()));
            continue;
        } catch (const SQLite::Exception& failure) {
            Report(fd, "f " + op + std::to_string(Now()) + " SQLite: " + OneLine(failure.what()));
            continue;
        } catch (const std::exception& failure) {
            Report(fd, "f " + op + std::to_string(Now()) +
                           " unexpected exception: " + OneLine(failure.what()));
            continue;
        }
        const std::int64_t end = Now();
        if (!made) {
            Report(fd, "o " + op + std::to_string(end) + ' ' + result);
            if (kind == Kind::CopyOver) {
                // Without it, the copy may have taken its place anywhere
                // after its first event.
                try {
                    LogEvent(L"stress replaced " + platform::FromUtf8(tag), 2);
                } catch (const Exception&) {
                }
            }
            continue;
        }
        const Inspection inspection = Inspect(made->first, made->second);
        Report(fd, "o " + op + std::to_string(end));
        for (const auto& problem : inspection.problems) {
            Report(fd, "x " + OneLine(problem));
        }
        Report(fd, "t" + Joined(inspection.published) + Joined(inspection.working));
    }
    ::_exit(0);
}

enum class Outcome { Succeeded, Failed, InFlight };

// One operation as its process reported it.
struct Operation {
    Kind kind = Kind::Save;
    int process = 0;
    std::string tag;  // of the content it stores, the event it logs
    std::int64_t begin = 0;
    std::int64_t end = std::numeric_limits<std::int64_t>::max();  // while in flight
    Outcome outcome = Outcome::InFlight;
    std::string result;  // what it returned, or its failure
    std::vector<std::string> problems;
    std::vector<std::string> contents;  // of the file it made
};

bool Stores(const Operation& op) {
    return op.kind == Kind::Save || op.kind == Kind::ImportForeign;
}

// Operations that replace what the record file holds, published versions
// included.
bool Replaces(const Operation& op) {
    return op.kind == Kind::ImportOwn || op.kind == Kind::CopyOver || op.kind == Kind::CreateOver;
}

bool ChangesContent(const Operation& op) {
    return Stores(op) || Replaces(op);
}

std::vector<Operation> ReadReport(const fs::path& file, int round, int process) {
    std::vector<Operation> ops;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string type;
        words >> type;
        if (type == "b" || type == "o" || type == "f") {
            char kind = 0;
            int number = 0;
            std::int64_t time = 0;
            words >> kind >> number >> time;
            std::string rest;
            std::getline(words >> std::ws, rest);
            if (type == "b") {
                Operation op;
                op.kind = static_cast<Kind>(kind);
                op.process = process;
                op.tag = Tag(round, process, number);
                op.begin = time;
                ops.push_back(op);
            } else if (!ops.empty()) {
                ops.back().end = time;
                ops.back().outcome = type == "o" ? Outcome::Succeeded : Outcome::Failed;
                ops.back().result = rest;
            }
        } else if (type == "x" && !ops.empty()) {
            std::string rest;
            std::getline(words >> std::ws, rest);
            ops.back().problems.push_back(rest);
        } else if (type == "t" && !ops.empty()) {
            for (std::string tag; words >> tag;) {
                ops.back().contents.push_back(tag);
            }
        }
    }
    return ops;
}

// What went wrong, by the invariant it breaks, with every instance.
class Findings {
  public:
    void Add(const std::string& invariant, const std::string& instance) {
        found_[invariant].push_back(instance);
    }
    bool empty() const { return found_.empty(); }
    // One failure per invariant: how often it broke and the first instances.
    void Fail(const std::string& when) const {
        for (const auto& [invariant, instances] : found_) {
            std::string text = when + ": " + invariant + " (" + std::to_string(instances.size()) +
                               (instances.size() == 1 ? " time)" : " times)");
            for (std::size_t i = 0; i < std::min<std::size_t>(instances.size(), 4); ++i) {
                text += "\n    " + instances[i];
            }
            ADD_FAILURE() << text;
        }
    }

  private:
    std::map<std::string, std::vector<std::string>> found_;
};

std::string Describe(const Operation& op) {
    return std::string(1, static_cast<char>(op.kind)) + ' ' + op.tag;
}

// The run so far: setup and every round's reports.
struct History {
    std::int64_t setupEnd = 0;
    int setupSaves = 0;
    int setupPublishes = 0;
    std::vector<Operation> ops;
};

// The contents some operation may have stored: those of every save and
// foreign import that succeeded or was killed while it ran.
std::set<std::string> PossibleContents(const History& history) {
    std::set<std::string> contents = {kSetupTag};
    for (const auto& op : history.ops) {
        if (Stores(op) && op.outcome != Outcome::Failed) {
            contents.insert(op.tag);
        }
        // A new record file's entries hold nothing until a save.
        if (op.kind == Kind::CreateOver && op.outcome != Outcome::Failed) {
            contents.insert(TagOf(std::nullopt));
        }
    }
    return contents;
}

// True when `op` may have found the working copy, or for a load of the
// published version (the earliest) that version, without content: a create
// over the record file may have emptied them, as may an own-format import
// after one (of an export of the new file), and nothing that brings content
// (a store for the working copy, a copy of the master for both) succeeded
// after that and before `op`.
bool MayFindNothing(const History& history, const Operation& op) {
    const auto created =
        std::find_if(history.ops.begin(), history.ops.end(), [](const auto& other) {
            return other.kind == Kind::CreateOver && other.outcome != Outcome::Failed;
        });
    if (created == history.ops.end()) {
        return false;
    }
    const auto empties = [&](const Operation& other) {
        return (other.kind == Kind::CreateOver ||
                (other.kind == Kind::ImportOwn && other.end > created->begin)) &&
               other.outcome != Outcome::Failed && other.begin < op.end;
    };
    const auto fills = [&](const Operation& other) {
        return other.kind == Kind::CopyOver || (op.kind != Kind::LoadPublished && Stores(other));
    };
    return std::any_of(history.ops.begin(), history.ops.end(), [&](const Operation& emptier) {
        return empties(emptier) &&
               std::none_of(history.ops.begin(), history.ops.end(), [&](const Operation& other) {
                   return other.outcome == Outcome::Succeeded && other.begin > emptier.end &&
                          other.end < op.begin && fills(other);
               });
    });
}

void CheckOperations(const History& history, const std::set<std::string>& possible,
                     Findings& findings) {
    for (const auto& op : history.ops) {
        for (const auto& problem : op.problems) {
            findings.Add(
                "every export and copy made reads whole, verifies and has one working copy",
                Describe(op) + ": " + problem);
        }
        for (const auto& tag : op.contents) {
            if (!possible.count(tag)) {
                findings.Add("no file holds content that no save stored",
                             "made by " + Describe(op) + ": " + tag);
            }
        }
        if (op.outcome == Outcome::Succeeded &&
            (op.kind == Kind::LoadWorking || op.kind == Kind::LoadPublished) &&
            !possible.count(op.result)) {
            findings.Add("no file holds content that no save stored",
                         "loaded by " + Describe(op) + ": " + op.result);
        }
        if (op.outcome == Outcome::Succeeded && op.kind == Kind::Verify && op.result != "0") {
            findings.Add("the record file verifies at every moment",
                         Describe(op) + " returned " + op.result);
        }
        // Every committed state has one working copy with content and a
        // published version (setup made one), so these never happen.
        static const std::set<int> kNothingToWorkOn = {
            step::kSaveNoWorkingCopy, step::kLoadNoEntry, step::kLoadNoContent,
            step::kLoadDigestMismatch, step::kPublishNoWorkingCopy};
        constexpr std::string_view kPrefix = "NorvakProxy:";
        const bool nothingToWorkOn =
            op.result.rfind(kPrefix, 0) == 0 &&
            kNothingToWorkOn.count(std::atoi(op.result.c_str() + kPrefix.size()));
        if (op.outcome == Outcome::Failed && ((nothingToWorkOn && !MayFindNothing(history, op)) ||
                                              op.result.find("unexpected") == 0)) {
            findings.Add("operations find one working copy and whole content",
                         Describe(op) + " failed: " + op.result);
        }
    }
}

// Checks that successes and events match: `events` must be at least the
// successes and at most those plus the operations killed while they ran.
void CheckCount(const std::string& what, int events, int succeeded, int inFlight,
                Findings& findings) {
    if (events < succeeded || events > succeeded + inFlight) {
        findings.Add("every successful operation has its event and every event its operation",
                     what + ": " + std::to_string(events) + " events, " +
                         std::to_string(succeeded) + " successes" +
                         (inFlight ? ", " + std::to_string(inFlight) + " killed while running"
                                   : std::string()));
    }
}

// The numbers of published versions the record file may hold at a point of
// the audit log, read event by event. A replacement whose place among the
// events is known sets the number; one that may not have taken place, or
// whose place lies somewhere after an event, adds a possibility.
class PublishedVersions {
  public:
    // The master, copied over the record file, holds setup's one version.
    static constexpr std::size_t kMaster = 1;

    void Published() {
        ForEach([](std::set<std::size_t>& counts) {
            std::set<std::size_t> next;
            for (const std::size_t count : counts) {
                next.insert(count + 1);
            }
            counts = next;
        });
    }
    // The record file was replaced at this event by one holding one of
    // `kept` versions, or, unless `surely`, may have been.
    void Replaced(const std::set<std::size_t>& kept, bool surely) {
        ForEach([&](std::set<std::size_t>& counts) {
            if (surely) {
                counts.clear();
            }
            counts.insert(kept.begin(), kept.end());
        });
    }
    // A copy of the master over the record file takes its place after this
    // event, before its end (CopyEnds) when it has one.
    void CopyBegins(const std::string& tag) { copies_[tag] = {kMaster}; }
    void CopyEnds(const std::string& tag) {
        if (const auto copy = copies_.find(tag); copy != copies_.end()) {
            possible_ = copy->second;
            copies_.erase(copy);
        }
    }
    // Every process of the last round is gone: their copies took their
    // place or never will.
    void RoundEnds() { copies_.clear(); }
    // Between two events, any copy under way may take its place.
    void Between() {
        if (copies_.empty()) {
            return;
        }
        possible_.insert(kMaster);
        for (auto& [tag, counts] : copies_) {
            counts.insert(kMaster);
        }
    }
    const std::set<std::size_t>& Possible() const { return possible_; }

  private:
    // Applies `change` to what is possible, and to what is where each copy
    // under way has taken its place.
    template <typename Change>
    void ForEach(Change&& change) {
        change(possible_);
        for (auto& [tag, counts] : copies_) {
            change(counts);
        }
    }

    std::set<std::size_t> possible_ = {0};
    std::map<std::string, std::set<std::size_t>> copies_;  // by the copy's tag
};

// Checks the audit log on its own, then against the reports and the
// `publishedVersions` the record file holds.
void CheckAuditLog(const Files& files, const History& history, std::size_t publishedVersions,
                   Findings& findings) {
    const std::string invariant = "the audit log reads whole, every event verifies, no id missing";
    if (std::string integrity = test::Integrity(files.AuditLog(), GetKey()); integrity != "ok") {
        findings.Add(invariant, "integrity: " + integrity);
        return;
    }
    std::vector<test::StoredEvent> events;
    try {
        events = test::ReadEvents(files.AuditLog());
    } catch (const SQLite::Exception& failure) {
        findings.Add(invariant, failure.what());
        return;
    }
    const std::string record = platform::ToUtf8(files.Record());
    std::map<std::string, int> counted;  // by kind and process
    std::set<std::string> logged;
    std::map<std::string, const Operation*> byTag;
    std::set<int> roundsWithCreatesKilled;
    for (const auto& op : history.ops) {
        byTag[op.tag] = &op;
        if (op.kind == Kind::CreateOver && op.outcome == Outcome::InFlight) {
            roundsWithCreatesKilled.insert(std::stoi(op.tag.substr(1)));
        }
    }
    const std::string replace = "stress replace ";
    const std::string replaced = "stress replaced ";
    const std::string roundBegins = "stress round ";
    PublishedVersions versions;
    int round = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        versions.Between();
        const auto& event = events[i];
        if (event.id != static_cast<std::int64_t>(i) + 1) {
            findings.Add(invariant,
                         "event " + std::to_string(i + 1) + " has id " + std::to_string(event.id));
        }
        if (!event.DigestRecomputes()) {
            findings.Add(invariant, "event " + std::to_string(event.id) + " does not verify");
        }
        const std::string detail = platform::ToUtf8(event.detail);
        if (detail == "Published record in: " + record) {
            ++counted["published"];
            versions.Published();
        } else if (detail == "Created record file: " + record) {
            // A create claims the file before its events and places it
            // before any writer has it again, unless it was killed first.
            ++counted["created"];
            versions.Replaced({0}, !roundsWithCreatesKilled.count(round));
        } else if (detail.rfind(replace, 0) == 0) {
            const auto copy = byTag.find(detail.substr(replace.size()));
            if (copy != byTag.end() && copy->second->outcome != Outcome::Failed) {
                versions.CopyBegins(copy->first);
            }
        } else if (detail.rfind(replaced, 0) == 0) {
            versions.CopyEnds(detail.substr(replaced.size()));
        } else if (detail.rfind(roundBegins, 0) == 0) {
            versions.RoundEnds();
            round = std::stoi(detail.substr(roundBegins.size()));
        } else if (detail == "Updated unplublished record in: " + record) {
            ++counted["saved"];
        } else if (detail.rfind("stress event ", 0) == 0) {
            if (!logged.insert(detail.substr(13)).second) {
                findings.Add(
                    "every successful operation has its event and every event its "
                    "operation",
                    "event logged twice: " + detail);
            }
        }
        for (int p = 0; p < kProcesses; ++p) {
            const std::string exportPath = platform::ToUtf8(files.Export(p));
            const std::string suffix = " and file " + exportPath + " to " + record;
            if (detail.rfind("Imported Norvak file from computer ", 0) == 0 &&
                detail.size() > suffix.size() &&
                detail.compare(detail.size() - suffix.size(), suffix.size(), suffix) == 0) {
                ++counted["imported " + std::to_string(p)];
                // It keeps the newest published version, which every export
                // has unless it was made of a new record file.
                versions.Replaced(
                    counted["created"] > 1 ? std::set<std::size_t>{0, 1} : std::set<std::size_t>{1},
                    true);
            } else if (detail == "Imported NON-Norvak file from " +
                                     platform::ToUtf8(files.Foreign(p)) + " to " + record) {
                ++counted["imported foreign " + std::to_string(p)];
            } else if (detail == "Exported record file " + record + " to " + exportPath) {
                ++counted["exported " + std::to_string(p)];
            }
        }
    }

    // Successes and operations killed while they ran, counted the same way.
    std::map<std::string, std::pair<int, int>> reported = {
        {"published", {history.setupPublishes, 0}},
        {"saved", {history.setupSaves, 0}},
        {"created", {1, 0}}};
    for (const auto& op : history.ops) {
        if (op.outcome == Outcome::Failed) {
            continue;
        }
        auto add = [&](const std::string& name) {
            auto& [succeeded, inFlight] = reported[name];
            ++(op.outcome == Outcome::Succeeded ? succeeded : inFlight);
        };
        const std::string process = std::to_string(op.process);
        switch (op.kind) {
            case Kind::Publish:
                add("published");
                break;
            case Kind::Save:
                add("saved");
                break;
            case Kind::ImportForeign:  // saves the file's bytes, then says where from
                add("saved");
                add("imported foreign " + process);
                break;
            case Kind::ImportOwn:
                add("imported " + process);
                break;
            case Kind::Export:
                add("exported " + process);
                break;
            case Kind::CreateOver:
                add("created");
                break;
            case Kind::Event:
                if (op.outcome == Outcome::Succeeded && !logged.count(op.tag)) {
                    findings.Add(
                        "every successful operation has its event and every event its operation",
                        "LogEvent " + op.tag + " succeeded but is not in the log");
                }
                logged.erase(op.tag);
                break;
            default:
                break;
        }
    }
    for (const auto& tag : logged) {
        findings.Add("every successful operation has its event and every event its operation",
                     "event of a failed LogEvent: " + tag);
    }
    for (const auto& [name, counts] : reported) {
        CheckCount(name, counted[name], counts.first, counts.second, findings);
        counted.erase(name);
    }
    for (const auto& [name, events] : counted) {
        CheckCount(name, events, 0, 0, findings);
    }

    // Every publish that succeeded is in the file at its path, unless a
    // later replacement took the path, and no version is there that no
    // publish made.
    versions.Between();
    if (!versions.Possible().count(publishedVersions)) {
        std::string possible;
        for (const std::size_t count : versions.Possible()) {
            possible += ' ' + std::to_string(count);
        }
        findings.Add("the published versions are those the events account for",
                     std::to_string(publishedVersions) +
                         " published versions; the events and replacements allow:" + possible);
    }
}

// A publish whose process had just stored content C, with no other change
// of content by anyone between that store and the publish's return and no
// replacement of the record file from the store on, published C, and C must still be a
// published version. Returns the number of publishes so traced.
int CheckPublishedContents(const History& history, const std::vector<std::string>& published,
                           Findings& findings) {
    const std::set<std::string> versions(published.begin(), published.end());
    int traced = 0;
    for (int process = 0; process < kProcesses; ++process) {
        const Operation* stored = nullptr;
        for (const auto& op : history.ops) {
            if (op.process != process) {
                continue;
            }
            if (ChangesContent(op)) {
                stored = Stores(op) && op.outcome == Outcome::Succeeded ? &op : nullptr;
            }
            if (op.kind != Kind::Publish || op.outcome != Outcome::Succeeded || !stored) {
                continue;
            }
            const bool raced =
                std::any_of(history.ops.begin(), history.ops.end(), [&](const Operation& other) {
                    return ChangesContent(other) && &other != stored &&
                           (Replaces(other) ? other.end > stored->begin
                                            : other.begin < op.end && other.end > stored->begin);
                });
            if (raced) {
                continue;
            }
            ++traced;
            if (!versions.count(stored->tag)) {
                findings.Add("a publish that succeeded keeps its content as a published version",
                             "P " + op.tag + " after " + Describe(*stored) +
                                 ": that content is not published");
            }
        }
    }
    return traced;
}

// The working copy holds the last content stored, unless a replacement of
// the record file (an own-format import, a copy over it) may have brought
// older content back.
void CheckLastSave(const History& history, const std::string& working, Findings& findings) {
    std::int64_t storedBegin = 0;
    std::int64_t storedEnd = history.setupEnd;
    if (working != kSetupTag) {
        const auto stored = std::find_if(history.ops.begin(), history.ops.end(),
                                         [&](const Operation& op) { return op.tag == working; });
        if (stored == history.ops.end()) {
            return;  // reported elsewhere
        }
        storedBegin = stored->begin;
        storedEnd = stored->end;
    }
    for (const auto& op : history.ops) {
        if (Replaces(op) && op.outcome != Outcome::Failed && op.end > storedBegin) {
            return;
        }
    }
    for (const auto& op : history.ops) {
        if (Stores(op) && op.outcome == Outcome::Succeeded && op.begin > storedEnd) {
            findings.Add("no save is lost", "the working copy holds " + working + " but " +
                                                Describe(op) +
                                                " began after it returned and succeeded");
            return;
        }
    }
}

// Checks every file of the run against the reports; prints what it traced.
Findings Check(const Files& files, const History& history) {
    Findings findings;
    const std::set<std::string> possible = PossibleContents(history);
    CheckOperations(history, possible, findings);

    const Inspection record = Inspect(files.Record(), GetKey());
    for (const auto& problem : record.problems) {
        findings.Add("the record file reads whole, verifies and has one working copy", problem);
    }
    if (record.problems.empty()) {
        Record checked;
        checked.Path = files.Record();
        if (int verdict = checked.Verify(); verdict != 0) {
            findings.Add("the record file reads whole, verifies and has one working copy",
                         "Verify() returned " + std::to_string(verdict));
        }
    }
    for (const auto* tags : {&record.published, &record.working}) {
        for (const auto& tag : *tags) {
            if (!possible.count(tag)) {
                findings.Add("no file holds content that no save stored", "record file: " + tag);
            }
        }
    }
    for (int p = 0; p < kProcesses; ++p) {
        for (const auto& [path, key] :
             {std::pair{files.Export(p), GetKeyPrefix()}, std::pair{files.Copy(p), GetKey()}}) {
            if (!fs::exists(platform::ToUtf8(path))) {
                continue;
            }
            const Inspection made = Inspect(path, key);
            const std::string name = fs::path(platform::ToUtf8(path)).filename().string();
            for (const auto& problem : made.problems) {
                findings.Add(
                    "every export and copy made reads whole, verifies and has one working copy",
                    name + " at the end: " + problem);
            }
            for (const auto* tags : {&made.published, &made.working}) {
                for (const auto& tag : *tags) {
                    if (!possible.count(tag)) {
                        findings.Add("no file holds content that no save stored",
                                     name + " at the end: " + tag);
                    }
                }
            }
        }
    }

    CheckAuditLog(files, history, record.published.size(), findings);
    const int traced = CheckPublishedContents(history, record.published, findings);
    if (record.working.size() == 1) {
        CheckLastSave(history, record.working.front(), findings);
    }

    std::map<std::string, int> failures;
    int succeeded = 0;
    int inFlight = 0;
    for (const auto& op : history.ops) {
        succeeded += op.outcome == Outcome::Succeeded ? 1 : 0;
        inFlight += op.outcome == Outcome::InFlight ? 1 : 0;
        if (op.outcome == Outcome::Failed) {
            ++failures[std::string(1, static_cast<char>(op.kind)) + ' ' + op.result];
        }
    }
    std::printf(
        "stress test: %zu operations, %d succeeded, %d killed while running; %zu "
        "published versions, %zu working copies; %d publishes traced to their content\n",
        history.ops.size(), succeeded, inFlight, record.published.size(), record.working.size(),
        traced);
    for (const auto& [failure, count] : failures) {
        std::printf("stress test: failed %d times: %s\n", count, failure.c_str());
    }
    return findings;
}

// Makes the shared files: a record file with one published version and its
// working copy, both holding setup's content.
History MakeSharedFiles(const Files& files) {
    Initialize(L"hij", files.AuditLog());
    Record record(files.Record(), false);
    record.Save(ContentOf(kSetupTag));
    record.Publish();
    Record(files.Master(), record);
    History history;
    history.setupSaves = 1;
    history.setupPublishes = 1;
    history.setupEnd = Now();
    return history;
}

std::uint64_t Seed() {
    const std::uint64_t seed = Setting("NORVAK_STRESS_SEED", kDefaultSeed);
    std::printf("stress test: seed %llu (replay: NORVAK_STRESS_SEED=%llu)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    return seed;
}

// Starts one process per slot on the shared files; when `killAfter` is
// given, kills each at one of those moments, else waits for all to finish.
// Adds their reports to `history`.
void RunRound(const Files& files, const fs::path& reports, int round, std::mt19937_64& random,
              int operations, const std::vector<std::chrono::milliseconds>& killAfter,
              History& history, Findings& findings) {
    // Marks in the log where this round begins: every process of the last
    // one is gone.
    LogEvent(L"stress round " + std::to_wstring(round), 2);
    std::vector<pid_t> children;
    std::fflush(stdout);
    for (int process = 0; process < kProcesses; ++process) {
        const std::uint64_t seed = random();
        const fs::path report = reports / (Tag(round, process, 0) + ".report");
        const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        const pid_t child = ::fork();
        if (child == 0) {
            Work(files, round, process, seed, operations, fd);
        }
        ::close(fd);
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    const auto start = Clock::now();
    if (!killAfter.empty()) {
        for (int process = 0; process < kProcesses; ++process) {
            std::this_thread::sleep_until(start + killAfter[process]);
            ::kill(children[process], SIGKILL);
        }
    }
    // Processes that hang (a lock never given back) are killed in the end.
    const auto deadline = start + std::chrono::minutes(5);
    for (int process = 0; process < kProcesses; ++process) {
        int status = 0;
        while (::waitpid(children[process], &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(children[process], SIGKILL);
                findings.Add("every process finishes",
                             "process " + std::to_string(process) + " still ran after 5 minutes");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (killAfter.empty() ? !finished : !(finished || killed)) {
            findings.Add("every process finishes", "process " + std::to_string(process) +
                                                       " ended with status " +
                                                       std::to_string(status));
        }
        const auto ops = ReadReport(reports / (Tag(round, process, 0) + ".report"), round, process);
        history.ops.insert(history.ops.end(), ops.begin(), ops.end());
    }
}

TEST(StressTest, ProcessesSharingOneRecordFileAndAuditLogLeaveOneConsistentStory) {
    std::mt19937_64 random(Seed());
    const int operations = static_cast<int>(Setting("NORVAK_STRESS_OPERATIONS", 200));
    test::TempFolder folder;
    test::TempFolder reports;
    const Files files(folder);
    History history = MakeSharedFiles(files);
    Findings findings;
    RunRound(files, reports.path(), 0, random, operations, {}, history, findings);
    Findings checked = Check(files, history);
    findings.Fail("processes that ran to the end");
    checked.Fail("processes that ran to the end");
}

TEST(StressTest, ProcessesKilledAtRandomMomentsLeaveOneConsistentStory) {
    std::mt19937_64 random(Seed() + 1);
    test::TempFolder folder;
    test::TempFolder reports;
    const Files files(folder);
    History history = MakeSharedFiles(files);
    for (int round = 0; round < kKillRounds; ++round) {
        std::vector<std::chrono::milliseconds> killAfter;
        for (int process = 0; process < kProcesses; ++process) {
            killAfter.emplace_back(100 + random() % 1000);
        }
        std::sort(killAfter.begin(), killAfter.end());
        Findings findings;
        RunRound(files, reports.path(), round, random, std::numeric_limits<int>::max(), killAfter,
                 history, findings);
        // The checks open the files afresh, as a restarted program would,
        // rolling back what a killed process left unfinished.
        Findings checked = Check(files, history);
        const std::string when = "after kill round " + std::to_string(round);
        findings.Fail(when);
        checked.Fail(when);
        if (!findings.empty() || !checked.empty()) {
            break;  // later rounds would start from a broken state
        }
    }
}

// Two processes create the same new record files at once, one path after
// the other (the one behind finds the files made and catches up), named in
// full or relative to the working folder by turns: each path is made by one
// of them, the other finds it there and returns 1, and the log holds one
// "Created record file" event per file.
TEST(StressTest, TwoCreatesOfOnePathMakeOneFileAndOneEvent) {
    constexpr int kPaths = 30;
    constexpr int kCreators = 2;
    test::TempFolder folder;
    test::TempFolder reports;
    const Files files(folder);
    Initialize(L"hij", files.AuditLog());
    // As the creators name it: they work in the folder.
    auto path = [&](int number) {
        const std::string name = "new-" + std::to_string(number) + ".nvk";
        return number % 2 == 0 ? files.Path(name) : platform::FromUtf8(name);
    };
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int creator = 0; creator < kCreators; ++creator) {
        const fs::path report = reports.path() / std::to_string(creator);
        const int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ASSERT_GE(fd, 0);
        const pid_t child = ::fork();
        if (child == 0) {
            char go = 0;
            if (::chdir(files.folder.c_str()) != 0 || ::read(start[0], &go, 1) != 1) {
                ::_exit(4);
            }
            for (int number = 0; number < kPaths; ++number) {
                std::string result;
                try {
                    result = std::to_string(Record().Create(path(number), false));
                } catch (const Exception& failure) {
                    result = platform::ToUtf8(failure.GetText());
                }
                Report(fd, std::to_string(number) + ' ' + OneLine(result));
            }
            ::_exit(0);
        }
        ::close(fd);
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    ASSERT_EQ(::write(start[1], "gg", kCreators), kCreators);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(start[0]);
    ::close(start[1]);

    std::map<int, std::multiset<std::string>> results;  // by path
    for (int creator = 0; creator < kCreators; ++creator) {
        std::ifstream in(reports.path() / std::to_string(creator));
        int number = 0;
        for (std::string result; in >> number >> std::ws && std::getline(in, result);) {
            results[number].insert(result);
        }
    }
    std::map<std::string, int> created;  // events by path
    for (const auto& event : test::ReadEvents(files.AuditLog())) {
        const std::string detail = platform::ToUtf8(event.detail);
        const std::string prefix = "Created record file: ";
        if (detail.rfind(prefix, 0) == 0) {
            ++created[detail.substr(prefix.size())];
        }
    }
    for (int number = 0; number < kPaths; ++number) {
        const std::string file = platform::ToUtf8(path(number));
        EXPECT_EQ(results[number], (std::multiset<std::string>{"0", "1"})) << file;
        EXPECT_EQ(Inspect(files.Path(fs::path(file).filename().string()), GetKey()).problems,
                  std::vector<std::string>())
            << file;
        EXPECT_EQ(created[file], 1) << file;
    }
}

}  // namespace
}  // namespace Norvak
