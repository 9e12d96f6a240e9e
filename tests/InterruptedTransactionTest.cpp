// A program killed in the middle of a write leaves a hot journal beside the
// file it wrote. The operations that copy or replace record files byte for
// byte must undo that transaction first: a copy would otherwise take its
// half-written pages without the journal, and a file renamed over one with
// a hot journal would later have the old pages rolled back into it.
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <SQLiteCpp/Database.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace Norvak
