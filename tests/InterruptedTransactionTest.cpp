// A program killed in the middle of a write leaves a hot journal beside the
// file it wrote. The operations that copy or replace record files byte for
// byte must undo that transaction first: a copy would otherwise take its
// half-written pages without the journal, and a file renamed over one with
// a hot journal would later have the old pages rolled back into it. A
// replacement that comes while a writer is at work waits for it, under the
// file's lock; a writer whose file is renamed over anyway commits nothing.
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <SQLiteCpp/Database.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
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

bool SameEntries(const std::vector<test::StoredEntry>& a, const std::vector<test::StoredEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.id == y.id && x.content == y.content && x.published == y.published &&
               x.otherDigest == y.otherDigest;
    });
}

// A record file with a published version and a saved working copy, an
// older copy of it, and an export of another record file.
class Files {
  public:
    Files() {
        Initialize(L"hij", Path("audit.log"));
        Record record(Path("record.nvk"), false);
        record.Save(std::vector<unsigned char>(20000, 1));
        record.Publish();
        // The copy is older than the record file, so that its pages differ.
        Record(Path("copy.nvk"), record);
        record.Save(std::vector<unsigned char>(30000, 2));
        Record source(Path("source.nvk"), false);
        source.Save({3, 3, 3});
        source.Publish();
        source.Export(Path("export.nvk"));
    }

    std::wstring Path(const char* name) const { return folder_.File(name); }
    bool HasJournal(const char* name) const {
        return fs::exists(folder_.path() / (std::string(name) + "-journal"));
    }
    Record At(const char* name) const {
        Record record;
        record.Path = Path(name);
        return record;
    }

  private:
    test::TempFolder folder_;
};

TEST(InterruptedTransactionTest, CopiesAndReplacementsUndoItFirst) {
    struct Case {
        const char* name;
        const char* interrupted;  // the file left with a hot journal
        std::function<void(const Files&)> operation;
        const char* result;         // the file that must then read whole
        bool underKeyPrefix;        // it is an export
        const char* sameEntriesAs;  // nullptr: the import's source
    };
    const Case cases[] = {
        {"export", "record.nvk",
         [](const Files& f) { f.At("record.nvk").Export(f.Path("out.nvk")); }, "out.nvk", true,
         "record.nvk"},
        {"copy of it", "record.nvk",
         [](const Files& f) { Record(f.Path("copy.nvk"), f.At("record.nvk")); }, "copy.nvk", false,
         "record.nvk"},
        {"copy over it", "copy.nvk",
         [](const Files& f) { Record(f.Path("copy.nvk"), f.At("record.nvk")); }, "copy.nvk", false,
         "record.nvk"},
        {"import over it", "record.nvk",
         [](const Files& f) { f.At("record.nvk").Import(f.Path("export.nvk")); }, "record.nvk",
         false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        ASSERT_TRUE(test::KillInsideTransaction(files.Path(c.interrupted), GetKey(),
                                                "UPDATE Entry SET Content = randomblob(40000)"));
        ASSERT_TRUE(files.HasJournal(c.interrupted));

        try {
            c.operation(files);
            const std::wstring key = c.underKeyPrefix ? GetKeyPrefix() : GetKey();
            EXPECT_EQ(test::Integrity(files.Path(c.result), key), "ok");
            if (c.sameEntriesAs != nullptr) {
                EXPECT_TRUE(SameEntries(test::ReadEntries(files.Path(c.result), key),
                                        test::ReadEntries(files.Path(c.sameEntriesAs), GetKey())));
            } else {
                EXPECT_EQ(files.At(c.result).Load(true), (std::vector<unsigned char>{3, 3, 3}));
            }
        } catch (const SQLite::Exception& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
}

// A writer is inside its transaction on the destination, its journal
// written, when a copy or a create lands over it, and is killed a moment
// later: the replacement waits for the file's lock, rolls the writer's
// journal back into the old file under it and only then takes the path, so
// the new file reads whole and no journal is left beside it.
TEST(InterruptedTransactionTest, ReplacementsWaitForAWriterAndTakeNoJournalOfIt) {
    struct Case {
        const char* name;
        std::function<void(const Files&)> operation;
        const char* sameEntriesAs;  // nullptr: a new file's one entry
    };
    const Case cases[] = {
        {"copy over it", [](const Files& f) { Record(f.Path("copy.nvk"), f.At("record.nvk")); },
         "record.nvk"},
        {"create over it", [](const Files& f) { Record().Create(f.Path("copy.nvk"), true); },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            SQLite::Database database = storage::OpenDatabase(files.Path("copy.nvk"), GetKey());
            database.exec("PRAGMA cache_size = 5");
            database.exec("BEGIN IMMEDIATE");
            database.exec("UPDATE Entry SET Content = randomblob(40000)");
            (void)!::write(ready[1], "r", 1);
            ::pause();
            ::_exit(1);
        }
        ASSERT_GT(writer, 0);
        char signal = 0;
        ASSERT_EQ(::read(ready[0], &signal, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_TRUE(files.HasJournal("copy.nvk"));
        // The writer dies while the replacement waits for it, or before.
        std::thread killer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(writer, SIGKILL);
        });
        try {
            c.operation(files);
        } catch (const Exception& failure) {
            ADD_FAILURE() << platform::ToUtf8(failure.GetText());
        }
        killer.join();
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_FALSE(files.HasJournal("copy.nvk"));
        EXPECT_EQ(test::Integrity(files.Path("copy.nvk"), GetKey()), "ok");
        const auto entries = test::ReadEntries(files.Path("copy.nvk"), GetKey());
        if (c.sameEntriesAs != nullptr) {
            EXPECT_TRUE(
                SameEntries(entries, test::ReadEntries(files.Path(c.sameEntriesAs), GetKey())));
        } else {
            EXPECT_EQ(entries.size(), 1u);
        }
    }
}

// A record file renamed over while a publish is inside its transaction, by
// something that does not take the file's lock (a rename by hand): the
// publish fails at its commit and commits neither its change nor its
// event, and the file now at the path stays as it was.
TEST(InterruptedTransactionTest, AWriteWhoseFileIsRenamedOverCommitsNothing) {
    Files files;
    const std::wstring log = files.Path("audit.log");
    const std::size_t events = test::ReadEvents(log).size();
    const auto copy = test::ReadBytes(platform::ToUtf8(files.Path("copy.nvk")));
    try {
        // The last call comes after the changes are written, before the
        // commit (SQLite itself refuses the first write to a moved file).
        files.At("record.nvk").Publish([&](std::uint64_t done, std::uint64_t total) {
            if (done == total) {
                fs::rename(platform::ToUtf8(files.Path("copy.nvk")),
                           platform::ToUtf8(files.Path("record.nvk")));
            }
        });
        ADD_FAILURE() << "the publish succeeded";
    } catch (const Exception& failure) {
        EXPECT_EQ(platform::ToUtf8(failure.GetText()), "NorvakProxy:220");
        EXPECT_EQ(failure.Reason(), std::error_code(ESTALE, std::generic_category()));
    }
    EXPECT_EQ(test::ReadEvents(log).size(), events);
    EXPECT_EQ(test::ReadBytes(platform::ToUtf8(files.Path("record.nvk"))), copy);
    EXPECT_FALSE(files.HasJournal("record.nvk"));
}

}  // namespace
}  // namespace Norvak
