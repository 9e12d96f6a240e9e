// What a writing operation may leave when it fails or meets something it
// must not write over, and what a reading operation may leave at all: an
// audit log that cannot take the events stops the change, destinations are
// replaced whole or not at all and never through a link, limits are checked
// before anything is written, and reads create nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using test::ThrownText;
using Bytes = std::vector<unsigned char>;

const Bytes kContent = {'k', 'e', 'p', 't'};

// Every file of a folder with its bytes and permission bits.
struct Snapshot {
    std::vector<std::string> names;
    std::vector<Bytes> contents;
    std::vector<fs::perms> modes;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const fs::path& folder) {
    std::set<std::string> sorted;
    for (const auto& item : fs::directory_iterator(folder)) {
        sorted.insert(item.path().filename().string());
    }
    Snapshot snapshot;
    for (const auto& name : sorted) {
        const fs::path path = folder / name;
        snapshot.names.push_back(name);
        snapshot.contents.push_back(
            fs::is_regular_file(fs::symlink_status(path)) ? test::ReadBytes(path) : Bytes());
        snapshot.modes.push_back(fs::symlink_status(path).permissions());
    }
    return snapshot;
}

class SafeWritesTest : public ::testing::Test {
  public:
    void SetUp() override {
        Initialize(L"hij", Path("audit.log"));
        Record record(Path("record.nvk"), false);
        record.Save({1, 2, 3});
        record.Publish();
        record.Save(kContent);
        Record source(Path("source.nvk"), false);
        source.Save({9});
        source.Export(Path("export.nvk"));
        test::WriteBytes(File("notes.txt"), {'n', 'o', 't', 'e', 's', '\n'});
    }

    std::wstring Path(const std::string& name) const { return folder_.File(name); }
    fs::path File(const std::string& name) const { return folder_.path() / name; }
    Record At(const std::string& name) const {
        Record record;
        record.Path = Path(name);
        return record;
    }

  protected:
    test::TempFolder folder_;
};

// ---- An audit log that cannot take the events stops the change ----

struct Attempt {
    const SafeWritesTest* test;
    std::function<void(const SafeWritesTest&)> operation;
};

// The operation run by a user who may write the folder and the record file
// but not the audit log: 0 when it failed at one of the log's steps.
int FailsAtTheLog(const void* argument) {
    const auto* attempt = static_cast<const Attempt*>(argument);
    const std::string text = ThrownText([&] { attempt->operation(*attempt->test); });
    return text == "NorvakProxy:200" || text == "NorvakProxy:210" || text == "NorvakProxy:220" ? 0
                                                                                               : 1;
}

TEST_F(SafeWritesTest, AnAuditLogThatCannotBeWrittenStopsEveryChange) {
    struct Operation {
        const char* name;
        std::function<void(const SafeWritesTest&)> run;
    };
    const Operation operations[] = {
        {"create", [](const SafeWritesTest& t) { Record(t.Path("new.nvk"), false); }},
        {"create over", [](const SafeWritesTest& t) { Record(t.Path("record.nvk"), true); }},
        {"save",
         [](const SafeWritesTest& t) {
             t.At("record.nvk").Save({4, 5});
         }},
        {"publish", [](const SafeWritesTest& t) { t.At("record.nvk").Publish(); }},
        {"blank entry", [](const SafeWritesTest& t) { t.At("record.nvk").CreateBlankEntry(); }},
        {"import foreign",
         [](const SafeWritesTest& t) { t.At("record.nvk").Import(t.Path("notes.txt")); }},
        {"import export",
         [](const SafeWritesTest& t) { t.At("record.nvk").Import(t.Path("export.nvk")); }},
        {"export", [](const SafeWritesTest& t) { t.At("record.nvk").Export(t.Path("out.nvk")); }},
    };
    struct LogState {
        const char* name;
        std::function<void(const SafeWritesTest&)> make;
    };
    const LogState states[] = {
        {"read-only to this user",
         [](const SafeWritesTest& t) { fs::permissions(t.File("audit.log"), fs::perms(0644)); }},
        {"under another key",
         [](const SafeWritesTest& t) {
             fs::remove(t.File("audit.log"));
             test::Execute(t.Path("audit.log"), L"anotherkey", "CREATE TABLE Log (x)");
         }},
        {"missing", [](const SafeWritesTest& t) { fs::remove(t.File("audit.log")); }},
    };
    // The user the operations run as may write the folder and every file in
    // it; the audit log stays root's, so only its mode decides.
    constexpr uid_t kNobody = 65534;
    fs::permissions(folder_.path(), fs::perms::all);
    const Snapshot start = Take(folder_.path());
    const Bytes log = test::ReadBytes(File("audit.log"));
    for (const auto& state : states) {
        for (const auto& operation : operations) {
            SCOPED_TRACE(std::string(state.name) + ", " + operation.name);
            state.make(*this);
            for (const char* name : {"record.nvk", "source.nvk", "export.nvk", "notes.txt"}) {
                ASSERT_EQ(::chown(File(name).c_str(), kNobody, kNobody), 0);
            }
            const Snapshot before = Take(folder_.path());
            Attempt attempt{this, operation.run};
            EXPECT_EQ(test::RunUnprivileged(FailsAtTheLog, &attempt), 0);
            EXPECT_TRUE(Take(folder_.path()) == before);
            test::WriteBytes(File("audit.log"), log);
            fs::permissions(File("audit.log"), fs::perms(0600));
        }
    }
    EXPECT_TRUE(Take(folder_.path()).names == start.names);
}

TEST_F(SafeWritesTest, ProgramsStartingTogetherShareOneNewAuditLog) {
    constexpr int kPrograms = 4;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        const std::wstring log = Path("shared-" + std::to_string(round) + ".log");
        std::vector<pid_t> children;
        for (int i = 0; i < kPrograms; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                int made = 2;
                try {
                    made = CreateAuditLog(log);
                    LogEvent(L"started", 1);
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(made);
            }
            children.push_back(child);
        }
        int madeIt = 0;
        for (pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_LE(WEXITSTATUS(status), 1) << "a program failed to use the new log";
            madeIt += WEXITSTATUS(status) == 0 ? 1 : 0;
        }
        EXPECT_EQ(madeIt, 1);
        const auto events = test::ReadEvents(log);
        ASSERT_EQ(events.size(), 1u + kPrograms);
        EXPECT_EQ(events[0].detail, L"Audit log created");
    }
}

TEST_F(SafeWritesTest, ThreadsSavingAndPublishingTakeTurns) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                try {
                    Record record = At("record.nvk");
                    record.Save({static_cast<unsigned char>(t), static_cast<unsigned char>(round)});
                    record.Publish();
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const auto entries = test::ReadEntries(Path("record.nvk"), GetKey());
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& entry) { return entry.published == 0; }),
              1);
    // The one version published before, and one a publish.
    EXPECT_EQ(entries.size(), 1u + kThreads * kRounds + 1u);
    EXPECT_EQ(At("record.nvk").Verify(), 0);
}

// ---- Destinations are replaced whole, never through a link ----

TEST_F(SafeWritesTest, DestinationsAreReplacedWholeOrNotAtAll) {
    struct Writer {
        const char* name;
        std::function<void(const SafeWritesTest&, const std::wstring& to)> run;
        const char* refused;  // the code of a refused destination
        const char* special;  // the code of a folder or pipe as destination
    };
    const Writer writers[] = {
        {"export",
         [](const SafeWritesTest& t, const std::wstring& to) { t.At("record.nvk").Export(to); },
         "NorvakProxy:1100", "NorvakProxy:1100"},
        {"copy",
         [](const SafeWritesTest& t, const std::wstring& to) { Record(to, t.At("record.nvk")); },
         "NorvakProxy:100", "NorvakProxy:100"},
        {"import into",
         [](const SafeWritesTest& t, const std::wstring& to) {
             Record target;
             target.Path = to;
             target.Import(t.Path("export.nvk"));
         },
         "NorvakProxy:1100", "NorvakProxy:1100"},
        {"create over", [](const SafeWritesTest&, const std::wstring& to) { Record(to, true); },
         "NorvakProxy:300", "NorvakProxy:305"},
        {"load into",
         [](const SafeWritesTest& t, const std::wstring& to) {
             t.At("record.nvk").LoadToFile(fs::path(platform::ToUtf8(to)), false);
         },
         "NorvakProxy:750", "NorvakProxy:750"},
    };
    // What is at the destination before, and the permissions of the file
    // that replaces it: only the read and write bits of the caller's own
    // regular file pass on, never a set-id bit, never another user's choice.
    constexpr uid_t kNobody = 65534;
    struct Planted {
        const char* name;
        uid_t owner;
        fs::perms mode;
        fs::perms replaced;
    };
    const Planted planted[] = {
        {"own 0640", 0, fs::perms(0640), fs::perms(0640)},
        {"own 4777", 0, fs::perms(04777), fs::perms(0666)},
        {"own 6755 sticky", 0, fs::perms(07755), fs::perms(0644)},
        {"another user's 4777", kNobody, fs::perms(04777), fs::perms(0600)},
        {"another user's 0644", kNobody, fs::perms(0644), fs::perms(0600)},
    };
    const mode_t umask = ::umask(0);
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        for (const auto& plant : planted) {
            SCOPED_TRACE(plant.name);
            if (plant.owner != ::geteuid() && ::geteuid() != 0) {
                continue;  // not root: no other user's file to replace
            }
            // Not a record file, so that the import replaces it too.
            test::WriteBytes(File("kept.nvk"), {'p', 'l', 'a', 'n', 't', 'e', 'd'});
            // chown clears set-id bits: the mode comes after the owner.
            ASSERT_EQ(::chown(File("kept.nvk").c_str(),
                              plant.owner == 0 ? ::geteuid() : plant.owner, static_cast<gid_t>(-1)),
                      0);
            fs::permissions(File("kept.nvk"), plant.mode);
            writer.run(*this, Path("kept.nvk"));
            const auto status = fs::symlink_status(File("kept.nvk"));
            EXPECT_TRUE(fs::is_regular_file(status));
            EXPECT_EQ(status.permissions(), plant.replaced);
            fs::remove(File("kept.nvk"));
        }

        // A new file is the owner's alone, whatever the umask.
        writer.run(*this, Path("new.nvk"));
        EXPECT_EQ(fs::status(File("new.nvk")).permissions(), fs::perms(0600));
        fs::remove(File("new.nvk"));

        // A link is refused, and neither it nor what it points to changes,
        // a set-user-id file included.
        fs::permissions(File("notes.txt"), fs::perms(04755));
        fs::create_symlink(File("notes.txt"), File("link.nvk"));
        fs::create_symlink(File("nowhere"), File("dangling.nvk"));
        // Nothing but a regular file is replaced: a folder or a pipe stays.
        fs::create_directory(File("folder.nvk"));
        ASSERT_EQ(::mkfifo(File("pipe.nvk").c_str(), 0600), 0);
        const Snapshot before = Take(folder_.path());
        EXPECT_EQ(ThrownText([&] { writer.run(*this, Path("link.nvk")); }), writer.refused);
        EXPECT_EQ(ThrownText([&] { writer.run(*this, Path("dangling.nvk")); }), writer.refused);
        EXPECT_EQ(ThrownText([&] { writer.run(*this, Path("folder.nvk")); }), writer.special);
        EXPECT_EQ(ThrownText([&] { writer.run(*this, Path("pipe.nvk")); }), writer.special);
        EXPECT_TRUE(Take(folder_.path()) == before);
        EXPECT_TRUE(fs::is_fifo(File("pipe.nvk")));
        for (const char* name : {"link.nvk", "dangling.nvk", "folder.nvk", "pipe.nvk"}) {
            fs::remove(File(name));
        }
        fs::permissions(File("notes.txt"), fs::perms(0644));
    }
    ::umask(umask);

    // A failed copy or export leaves the destination as it was.
    Record(Path("destination.nvk"), true);
    const Snapshot before = Take(folder_.path());
    EXPECT_EQ(ThrownText([&] { Record(Path("destination.nvk"), At("notes.txt")); }),
              "NorvakProxy:120");
    EXPECT_EQ(ThrownText([&] { At("notes.txt").Export(Path("destination.nvk")); }),
              "NorvakProxy:1110");
    EXPECT_EQ(ThrownText([&] { At("record.nvk").Export(Path("missing/destination.nvk")); }),
              "NorvakProxy:1100");
    EXPECT_TRUE(Take(folder_.path()) == before);
}

// ---- Limits come before any write ----

TEST_F(SafeWritesTest, LimitsAreCheckedBeforeAnythingIsWritten) {
    ASSERT_EQ(::mkfifo(File("pipe").c_str(), 0600), 0);
    fs::create_directory(File("folder"));
    const Snapshot before = Take(folder_.path());

    // Content that could be saved but never published is refused at the
    // update step.
    EXPECT_EQ(ThrownText([&] { At("record.nvk").Save(Bytes(storage::LargestBlob() + 1)); }),
              "NorvakProxy:630");
    // A source with no end, or none at all to read, is not a file to import
    // or save, and a pipe is never waited on (the alarm ends a hang).
    ::alarm(60);
    for (const char* source : {"/dev/zero", "pipe", "folder"}) {
        SCOPED_TRACE(source);
        const std::wstring path = source[0] == '/' ? platform::FromUtf8(source) : Path(source);
        EXPECT_EQ(ThrownText([&] { At("record.nvk").Import(path); }), "NorvakProxy:1290");
        EXPECT_EQ(ThrownText([&] { At("record.nvk").SaveFile(platform::ToUtf8(path)); }),
                  "NorvakProxy:640");
    }
    ::alarm(0);
    EXPECT_TRUE(Take(folder_.path()) == before);
    EXPECT_EQ(At("record.nvk").Load(false), kContent);
}

TEST_F(SafeWritesTest, PathsAsLongAsTheSystemTakes) {
    // The longest full path with room for what SQLite keeps beside a record
    // file (a journal, 8 bytes longer; a super-journal, 12).
    constexpr std::size_t kLongest = PATH_MAX - 1 - 12;
    fs::path folder = folder_.path();
    while (folder.string().size() + 2 * 201 < kLongest) {
        folder /= std::string(200, 'd');
    }
    fs::create_directories(folder);
    auto named = [&](char letter, std::size_t length) {
        return platform::FromUtf8(
            (folder / (std::string(length - folder.string().size() - 5, letter) + ".nvk"))
                .string());
    };
    const std::wstring path = named('r', kLongest);
    ASSERT_EQ(platform::ToUtf8(path).size(), kLongest);

    Record record(path, false);
    record.Save(kContent);
    record.Publish();
    record.Export(named('x', kLongest));
    record.Import(named('x', kLongest));
    Record copy(named('c', kLongest), record);
    EXPECT_EQ(record.Verify(), 0);
    EXPECT_EQ(record.Load(true), kContent);
    EXPECT_EQ(copy.Load(false), kContent);
    EXPECT_EQ(record.GetOwner(), copy.GetOwner());

    // A killed writer's journal beside a long path is found and rolled back.
    ASSERT_TRUE(
        test::KillInsideTransaction(path, GetKey(), "UPDATE Entry SET Content = zeroblob(100000)"));
    EXPECT_EQ(record.Load(false), kContent);

    // A longer one is refused at the open step, before any file is made.
    const Snapshot before = Take(folder);
    EXPECT_EQ(ThrownText([&] { Record(named('l', kLongest + 1), false); }), "NorvakProxy:305");
    EXPECT_EQ(ThrownText([&] { Record(named('l', kLongest + 1), record); }), "NorvakProxy:100");
    EXPECT_TRUE(Take(folder) == before);
}

// ---- Reads create nothing ----

TEST_F(SafeWritesTest, ReadingAMissingFileFailsAtItsOpenAndMakesNone) {
    const Record missing = At("missing.nvk");
    const std::pair<const char*, std::function<void()>> reads[] = {
        {"NorvakProxy:700", [&] { (void)missing.Load(false); }},
        {"NorvakProxy:700", [&] { (void)missing.Load(true); }},
        {"NorvakProxy:400", [&] { (void)missing.Verify(); }},
        {"NorvakProxy:500", [&] { (void)missing.Verify(1); }},
        {"NorvakProxy:1400", [&] { (void)missing.GetOwner(); }},
        {"NorvakProxy:1100", [&] { missing.Export(Path("out.nvk")); }},
        {"NorvakProxy:100", [&] { Record(Path("out.nvk"), missing); }},
        {"NorvakProxy:1100", [&] { At("record.nvk").Import(Path("missing.nvk")); }},
    };
    const Snapshot before = Take(folder_.path());
    for (const auto& [text, read] : reads) {
        EXPECT_EQ(ThrownText(read), text);
    }
    EXPECT_TRUE(Take(folder_.path()) == before);
}

TEST_F(SafeWritesTest, AReaderRollsBackWhatAKilledWriterLeft) {
    ASSERT_TRUE(test::KillInsideTransaction(Path("record.nvk"), GetKey(),
                                            "UPDATE Entry SET Content = zeroblob(100000)"));
    ASSERT_TRUE(fs::exists(File("record.nvk-journal")));
    EXPECT_EQ(At("record.nvk").Load(false), kContent);
    EXPECT_FALSE(fs::exists(File("record.nvk-journal")));
    EXPECT_EQ(At("record.nvk").Verify(), 0);
}

}  // namespace
}  // namespace Norvak
