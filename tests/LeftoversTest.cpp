// What killed or failed work leaves beside a record file is cleared by the
// next operation on that file: temporary files whose maker is gone (with
// their journals), super-journals (without ever splitting a change from its
// event) and zero-length journals.
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/OutputFile.h>
#include <norvak/Record.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/TemporaryFile.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace Norvak {
namespace {

using Files = std::map<std::string, std::vector<unsigned char>>;

// Beneath the library's cipher VFS: when armed, the files of `folders` are
// copied into `copies` (one numbered folder each) just before SQLite deletes
// a super-journal, that is, in the middle of a commit that spans two
// databases, once both hold the new pages and both journals are hot and
// name the super-journal. A child process copies them: a descriptor this
// process closed on a database file would drop SQLite's locks on it.
struct MidCommit {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    bool armed = false;
    std::vector<fs::path> folders;
    fs::path copies;
};

MidCommit& Watch() {
    static MidCommit watch;
    return watch;
}

int DeleteWatched(sqlite3_vfs*, const char* name, int syncFolder) {
    MidCommit& watch = Watch();
    if (watch.armed && std::string(name).find("-mj") != std::string::npos) {
        watch.armed = false;
        const pid_t child = ::fork();
        if (child == 0) {
            for (std::size_t index = 0; index < watch.folders.size(); ++index) {
                const fs::path copy = watch.copies / std::to_string(index);
                fs::create_directories(copy);
                for (const auto& item : fs::directory_iterator(watch.folders[index])) {
                    if (item.is_regular_file()) {
                        fs::copy_file(item.path(), copy / item.path().filename());
                    }
                }
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    return watch.real->xDelete(watch.real, name, syncFolder);
}

// Must be the default VFS before the library first uses SQLite.
const bool kWatching = [] {
    MidCommit& watch = Watch();
    watch.real = sqlite3_vfs_find(nullptr);
    watch.vfs = *watch.real;
    watch.vfs.zName = "mid-commit";
    watch.vfs.xDelete = DeleteWatched;
    return sqlite3_vfs_register(&watch.vfs, 1) == SQLITE_OK;
}();

// The regular files in `folder` (not below it), by name.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (item.is_regular_file()) {
            names.push_back(item.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<unsigned char> Bytes(std::size_t size, unsigned char value) {
    return std::vector<unsigned char>(size, value);
}

class LeftoversTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kWatching);
        fs::create_directory(folder_.path() / "log");
        Initialize(L"hij", LogPath());
        record_ = Record(File("r.nvk"), false);
        record_.Save(Bytes(3000, 1));
    }

    std::wstring File(const std::string& name) const { return folder_.File(name); }
    fs::path PathOf(const std::string& name) const { return folder_.path() / name; }
    std::wstring LogPath() const { return folder_.File("log/audit.log"); }
    std::size_t Events() const { return test::ReadEvents(LogPath()).size(); }
    // The events of saves.
    std::size_t Saves() const {
        std::size_t saves = 0;
        for (const test::StoredEvent& event : test::ReadEvents(LogPath())) {
            saves += event.detail.rfind(L"Updated", 0) == 0 ? 1 : 0;
        }
        return saves;
    }

    // Saves `content` and keeps the files of the record's folder and of the
    // log's as they were in the middle of its commit.
    std::map<fs::path, std::vector<unsigned char>> SaveCaughtMidCommit(
        const std::vector<unsigned char>& content) {
        MidCommit& watch = Watch();
        watch.folders = {folder_.path(), folder_.path() / "log"};
        watch.copies = copies_.path() / std::to_string(++caught_);
        watch.armed = true;
        record_.Save(content);
        EXPECT_FALSE(watch.armed) << "the save spanned no super-journal";
        std::map<fs::path, std::vector<unsigned char>> taken;
        for (std::size_t index = 0; index < watch.folders.size(); ++index) {
            const fs::path copy = watch.copies / std::to_string(index);
            for (const std::string& file : Names(copy)) {
                taken[watch.folders[index] / file] = test::ReadBytes(copy / file);
            }
        }
        return taken;
    }

    static void PutBack(const std::map<fs::path, std::vector<unsigned char>>& files) {
        for (const auto& [path, bytes] : files) {
            test::WriteBytes(path, bytes);
        }
    }

    std::vector<std::string> SuperJournals() const {
        std::vector<std::string> found;
        for (const std::string& name : Names(folder_.path())) {
            if (name.find("-mj") != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

    test::TempFolder folder_;
    test::TempFolder copies_;
    int caught_ = 0;
    Record record_;
};

// Temporary files whose maker is gone go with their journals at the next
// write of the file they serve and at the next replacement of a file;
// those still held, those of other files and other names stay.
TEST_F(LeftoversTest, AbandonedTemporaryFilesGoAtTheNextOperationOnTheirFile) {
    const struct {
        const char* what;
        std::string served;
        std::function<void()> operation;
    } cases[] = {
        {"save", "r.nvk", [&] { record_.Save(Bytes(10, 2)); }},
        {"publish", "r.nvk", [&] { record_.Publish(); }},
        {"import", "r.nvk", [&] { record_.Import(File("r.nvk.export")); }},
        {"export", "e.nvk", [&] { record_.Export(File("e.nvk")); }},
        {"copy", "c.nvk", [&] { Record copy(File("c.nvk"), record_); }},
        {"create --force", "n.nvk", [&] { Record().Create(File("n.nvk"), true); }},
        {"load -o", "out", [&] { record_.LoadToFile(fs::path(PathOf("out")), false); }},
        {"a written file", "out",
         [&] { ASSERT_FALSE(WriteFileAtomically(PathOf("out"), Bytes(5, 5))); }},
    };
    record_.Export(File("r.nvk.export"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string prefix = "." + c.served + ".norvak-";
        const platform::TemporaryFile held((folder_.path() / c.served).string());
        ASSERT_FALSE(held.error());
        const std::vector<std::string> abandoned = {
            prefix + "Abc123", prefix + "Abc123-journal",
            prefix + "Gone45-journal",  // its file went before it
        };
        const std::vector<std::string> kept = {
            fs::path(held.path()).filename().string(),
            prefix + "long1234",
            prefix + "short",
            ".other.nvk.norvak-Abc123",
        };
        for (const std::string& name : abandoned) {
            test::WriteBytes(PathOf(name), Bytes(100, 7));
        }
        for (const std::string& name : kept) {
            if (!fs::exists(PathOf(name))) {
                test::WriteBytes(PathOf(name), Bytes(100, 7));
            }
        }
        c.operation();
        for (const std::string& name : abandoned) {
            EXPECT_FALSE(fs::exists(PathOf(name))) << name;
        }
        for (const std::string& name : kept) {
            EXPECT_TRUE(fs::exists(PathOf(name))) << name;
            if (name != fs::path(held.path()).filename().string()) {
                fs::remove(PathOf(name));
            }
        }
    }
}

// A commit caught between its super-journal and its end, and left so: the
// next write of the record rolls back the change and its event together,
// whichever of the two SQLite already rolled back, and the super-journal
// goes. Removing the super-journal on its own would have SQLite take the
// record's journal for committed once the log's was rolled back.
TEST_F(LeftoversTest, AnInterruptedCommitIsRolledBackWholeAndItsSuperJournalGoes) {
    for (const bool logRolledBackFirst : {false, true}) {
        SCOPED_TRACE(logRolledBackFirst ? "log rolled back first" : "both hot");
        const std::vector<unsigned char> before = record_.Load(false);
        const std::size_t events = Events();
        const std::size_t saves = Saves();
        const auto midCommit = SaveCaughtMidCommit(Bytes(5000, logRolledBackFirst ? 8 : 9));
        PutBack(midCommit);
        ASSERT_EQ(SuperJournals().size(), 1u);
        ASSERT_TRUE(fs::exists(PathOf("r.nvk-journal")));
        if (logRolledBackFirst) {
            // A reader of the log rolls its journal back; the record's
            // journal still names the super-journal, which SQLite keeps.
            EXPECT_EQ(Events(), events);
            ASSERT_EQ(SuperJournals().size(), 1u);
        }
        record_.Publish();
        EXPECT_EQ(SuperJournals(), std::vector<std::string>{});
        // The new working copy holds what was published.
        EXPECT_EQ(record_.Load(false), before);
        // The publish's events and nothing of the save.
        EXPECT_GT(Events(), events);
        EXPECT_EQ(Saves(), saves);
        EXPECT_EQ(test::Integrity(File("r.nvk"), GetKey()), "ok");
    }
}

// A super-journal left after its commit ended (a failed commit's, say),
// naming journals that are gone, goes at the next write; one naming a
// journal that may still be rolled back one day (its database is missing,
// or its folder) stays.
TEST_F(LeftoversTest, ALeftSuperJournalGoesUnlessAJournalItNamesMayStillBeRolledBack) {
    const auto midCommit = SaveCaughtMidCommit(Bytes(5000, 9));
    const std::vector<unsigned char> saved = record_.Load(false);
    const std::size_t events = Events();
    std::vector<unsigned char> left;
    std::string name;
    for (const auto& [path, bytes] : midCommit) {
        if (path.filename().string().find("-mj") != std::string::npos) {
            left = bytes;
            name = path.filename().string();
        }
    }
    ASSERT_FALSE(left.empty());
    test::WriteBytes(PathOf(name), left);
    record_.Save(Bytes(10, 3));
    EXPECT_EQ(SuperJournals(), std::vector<std::string>{});
    EXPECT_EQ(Events(), events + 1);

    const std::string folder = folder_.path().string();
    const struct {
        const char* what;
        std::string listed;
        bool stays;
    } cases[] = {
        {"journals gone", folder + "/r.nvk-journal", false},
        {"a journal without its database", folder + "/gone.nvk-journal", true},
        {"a journal in a folder that is not there", folder + "/away/audit.log-journal", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stays && c.listed.find("gone") != std::string::npos) {
            test::WriteBytes(c.listed, Bytes(512, 1));
        }
        std::string content = folder + "/log/audit.log-journal";
        content.push_back('\0');
        content += c.listed;
        content.push_back('\0');
        test::WriteBytes(PathOf("r.nvk-mj01234A9BC"),
                         std::vector<unsigned char>(content.begin(), content.end()));
        record_.Save(Bytes(10, 4));
        EXPECT_EQ(fs::exists(PathOf("r.nvk-mj01234A9BC")), c.stays);
        fs::remove(PathOf("r.nvk-mj01234A9BC"));
    }
    EXPECT_NE(record_.Load(false), saved);
}

// A super-journal that its writer is still writing (it lists no journal
// yet) is never taken for a leftover: the next write waits for the lock of
// the record file it is named after, which its writer holds until it has
// removed it.
TEST_F(LeftoversTest, ASuperJournalBeingWrittenStaysWhileItsWriterHoldsTheLock) {
    const fs::path superJournal = PathOf("r.nvk-mj0ABCDEF12");
    test::WriteBytes(superJournal, {});
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        // The writer: holds the lock, finds its super-journal still there a
        // moment later, and removes it as its commit would.
        SQLite::Database database = storage::OpenDatabase(platform::ToUtf8(File("r.nvk")), GetKey(),
                                                          storage::Access::ReadWrite);
        database.exec("BEGIN IMMEDIATE");
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) {
            ::_exit(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool kept = fs::exists(superJournal);
        fs::remove(superJournal);
        database.exec("ROLLBACK");
        ::_exit(kept ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    record_.Save(Bytes(10, 6));
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the super-journal went while its writer held the lock";
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(record_.Load(false), Bytes(10, 6));
}

// A zero-length journal (a commit that failed as it began) goes at the next
// write; SQLite would leave it there.
TEST_F(LeftoversTest, AZeroLengthJournalGoesAtTheNextWrite) {
    test::WriteBytes(PathOf("r.nvk-journal"), {});
    const std::vector<unsigned char> content = record_.Load(false);
    EXPECT_EQ(record_.Load(false), content);
    EXPECT_TRUE(fs::exists(PathOf("r.nvk-journal")));
    record_.Save(Bytes(10, 5));
    EXPECT_FALSE(fs::exists(PathOf("r.nvk-journal")));
    EXPECT_EQ(record_.Load(false), Bytes(10, 5));
}

}  // namespace
}  // namespace Norvak
