// Files from outside that read as record files but carry more than one:
// code that would run in the importing process's writes, stand-ins for the
// tables, and ids the interface cannot hand out.
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using test::ThrownText;

// Saved as the working copy both before and after publishing in MakeRecord. It is also what Load
// must return after an unaltered source imports.
const std::vector<unsigned char> kContent = {'w', 'o', 'r', 'k'};

class HostileFilesTest : public ::testing::Test {
  protected:
    // Each test points Initialize at an audit log inside its own folder. The tests can then
    // compare that log's bytes before and after a refused call.
    void SetUp() override { Initialize(L"hij", folder_.File("audit.log")); }

    // Wide path for the library's API. FileOf gives the same file as fs::path for file system
    // calls and byte reads.
    std::wstring PathOf(const std::string& name) const { return folder_.File(name); }
    fs::path FileOf(const std::string& name) const { return folder_.path() / name; }

    // A record file with one published version and a saved working copy.
    Record MakeRecord(const std::string& name) {
        // Save, Publish and Save again leave one published version plus a working copy, so an
        // import meets a record that has both kinds of entry.
        Record record(PathOf(name), true);
        record.Save(kContent);
        record.Publish();
        record.Save(kContent);
        return record;
    }

    // An own-format source at "source.nvk" and the key it reads under: a
    // plain record file written elsewhere (no published index), or an export
    // of this installation.
    std::wstring MakeSource(bool plain) {
        // copy_file with default options fails if the target exists, so the source from the
        // previous case is removed first.
        fs::remove(FileOf("source.nvk"));
        if (plain) {
            fs::copy_file(test::VectorsDir() / "plain-1024.nvk", FileOf("source.nvk"));
            // copy_file keeps the vector's permissions. The owner write bit is added so
            // test::Execute can alter the copy.
            fs::permissions(FileOf("source.nvk"), fs::perms::owner_write, fs::perm_options::add);
            return L"";
        }
        // The export comes from a separate record. The installation's key prefix is returned so
        // test::Execute can open it.
        MakeRecord("exported.nvk").Export(PathOf("source.nvk"));
        return GetKeyPrefix();
    }

    test::TempFolder folder_;
};

// For both kinds of source, each hostile change makes Import throw the 1230 text. It must leave
// the record file and audit log byte for byte as they were. The unaltered source must still
// import.
TEST_F(HostileFilesTest, OwnFormatImportTakesOnlyTheRecordFileSchema) {
    struct Case {
        const char* name;
        const char* change;
    };
    const Case cases[] = {
        {"trigger rewriting content",
         "CREATE TRIGGER Rewrite AFTER UPDATE ON Entry BEGIN "
         "UPDATE Entry SET Content = x'00' WHERE id = new.id; END"},
        {"view", "CREATE VIEW Versions AS SELECT id FROM Entry"},
        {"view named like a table",
         "DROP TABLE Owner; CREATE VIEW Owner AS SELECT 'mallory' AS val"},
        {"extra table", "CREATE TABLE Extra (val TEXT)"},
        {"extra index", "CREATE INDEX EntryName ON Entry (Name)"},
        {"extra column", "ALTER TABLE Entry ADD COLUMN Extra TEXT"},
        {"id 2^32", "UPDATE Entry SET id = 4294967296 WHERE id = (SELECT max(id) FROM Entry)"},
        {"id 2^31", "UPDATE Entry SET id = 2147483648 WHERE id = (SELECT max(id) FROM Entry)"},
        {"id 0", "UPDATE Entry SET id = 0 WHERE id = (SELECT min(id) FROM Entry)"},
        {"next id past int", "UPDATE sqlite_sequence SET seq = 2147483648 WHERE name = 'Entry'"},
    };
    for (bool plain : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (plain ? ", plain" : ", export"));
            // A fresh record per case, so a change left behind by one case cannot decide the next.
            Record record = MakeRecord("record.nvk");
            const std::wstring key = MakeSource(plain);
            test::Execute(PathOf("source.nvk"), key, c.change);
            // Snapshots are taken after the source is altered, so any difference can only come
            // from Import.
            const auto before = test::ReadBytes(FileOf("record.nvk"));
            const auto log = test::ReadBytes(FileOf("audit.log"));

            EXPECT_EQ(ThrownText([&] { record.Import(PathOf("source.nvk")); }), "NorvakProxy:1230");
            EXPECT_TRUE(test::ReadBytes(FileOf("record.nvk")) == before) << "record file changed";
            EXPECT_TRUE(test::ReadBytes(FileOf("audit.log")) == log) << "audit log changed";
        }
        // The control run: the same source, unaltered, imports, verifies and round-trips a save.
        // This shows the cases above fail only because of their changes.
        SCOPED_TRACE(plain ? "plain as made" : "export as made");
        Record record = MakeRecord("record.nvk");
        MakeSource(plain);
        record.Import(PathOf("source.nvk"));
        EXPECT_EQ(record.Verify(), 0);
        record.Save(kContent);
        EXPECT_EQ(record.Load(false), kContent);
    }
}

TEST_F(HostileFilesTest, NoNewIdPastInt) {
    Record record = MakeRecord("record.nvk");
    // The record's own sequence is set to 2147483647, the largest 32-bit int, so the next id would
    // be 2147483648.
    test::Execute(record.Path, GetKey(),
                  "UPDATE sqlite_sequence SET seq = 2147483647 WHERE name = 'Entry'");
    const auto before = test::ReadBytes(FileOf("record.nvk"));
    const auto log = test::ReadBytes(FileOf("audit.log"));

    // Both paths that take a new id refuse with 1050 before writing anything.
    EXPECT_EQ(ThrownText([&] { record.CreateBlankEntry(); }), "NorvakProxy:1050");
    EXPECT_EQ(ThrownText([&] { record.Publish(); }), "NorvakProxy:1050");
    EXPECT_TRUE(test::ReadBytes(FileOf("record.nvk")) == before) << "record file changed";
    EXPECT_TRUE(test::ReadBytes(FileOf("audit.log")) == log) << "audit log changed";
}

}  // namespace
}  // namespace Norvak
