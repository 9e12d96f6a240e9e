/*
 * Exercises Record's export, import, copy and owner lookup against files in a fresh temporary
 * folder, with the audit log kept in that same folder. Each test builds records through the
 * fixture and calls one transfer operation. It then checks the bytes on disk, the entries read
 * back with ReadEntries under a chosen key, and the detail lines appended to the audit log.
 * Failure tests compare the thrown text and confirm that the record file, the audit log and the
 * folder gained nothing, including the import's temporary copies.
 */
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include <SQLiteCpp/Statement.h>
#include <filesystem>
#include <functional>

#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using test::ReadEntries;
using test::ReadEvents;
using test::ThrownText;

// Content of the version MakeRecord saves; ImportForeignFilesAsContent expects it to stay the
// first entry after a foreign import.
const std::vector<unsigned char> kFiveBytes = {10, 11, 12, 13, 14};

class RecordTransferTest : public ::testing::Test {
  protected:
    // Runs before each test body, handing Initialize the key part and this folder's audit log,
    // which LastDetail and EventCount read back.
    void SetUp() override { Initialize(L"hij", folder_.File("audit.log")); }

    // Two views of one file name: PathOf gives the wide-string path that Record and the helpers
    // take, FileOf the std::filesystem path used for byte reads and existence checks.
    std::wstring PathOf(const std::string& name) const { return folder_.File(name); }
    fs::path FileOf(const std::string& name) const { return folder_.path() / name; }

    // A writable copy of a vector file in the test folder.
    std::wstring CopyOfVector(const char* name) {
        fs::copy_file(test::VectorsDir() / name, FileOf(name));
        // Adding owner write lets tests alter the copy, as SourceWithoutComputerIdentifier deletes
        // from it, whatever permissions the vector file had.
        fs::permissions(FileOf(name), fs::perms::owner_write, fs::perm_options::add);
        return PathOf(name);
    }

    // A record file with one published version and an unpublished entry.
    Record MakeRecord(const std::string& name = "record.nvk") {
        Record record(PathOf(name), true);
        // Publish after Save makes the kFiveBytes content the published version.
        record.Save(kFiveBytes);
        record.Publish();
        return record;
    }

    // Both reread the whole audit log on each call; tests take EventCount before an operation and
    // compare it afterwards to prove nothing was logged.
    std::wstring LastDetail() const { return ReadEvents(folder_.File("audit.log")).back().detail; }
    std::size_t EventCount() const { return ReadEvents(folder_.File("audit.log")).size(); }

    // Temporary files (".NAME.norvak-XXXXXX": the import's copies).
    std::vector<fs::path> TemporaryCopies() const {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(folder_.path())) {
            // Matches on the ".norvak-" marker only, so any file in the folder with that text in
            // its name counts as a leftover copy.
            if (item.path().filename().string().find(".norvak-") != std::string::npos) {
                found.push_back(item.path());
            }
        }
        return found;
    }

    // Returns the low byte of the SQLite error code thrown while opening path under key and
    // querying the Entry table, or 0 if both succeed. tableExists makes the database actually read
    // the file. Masking with 0xff drops SQLite's extended-code bits, leaving the primary result
    // code.
    static int FirstStatementError(const std::wstring& path, const std::wstring& key) {
        try {
            SQLite::Database database = storage::OpenDatabase(path, key);
            database.tableExists("Entry");
        } catch (const SQLite::Exception& failure) {
            return failure.getErrorCode() & 0xff;
        }
        return 0;
    }

    test::TempFolder folder_;
};

TEST_F(RecordTransferTest, ExportReencryptsUnderTheKeyPrefix) {
    Record record = MakeRecord();
    auto before = test::ReadBytes(FileOf("record.nvk"));
    test::WriteBytes(FileOf("export.nvk"), {1, 2, 3});

    // Exporting twice onto one target checks that an existing file is overwritten (first the three
    // junk bytes, then the previous export) and that each export logs its own event.
    record.Export(PathOf("export.nvk"));
    record.Export(PathOf("export.nvk"));

    EXPECT_EQ(test::ReadBytes(FileOf("record.nvk")), before);
    // Opening the export under the full key must fail with primary code 26 rather than succeed;
    // its entries are then read under the key prefix.
    EXPECT_EQ(FirstStatementError(PathOf("export.nvk"), GetKey()), 26);
    auto exported = ReadEntries(PathOf("export.nvk"), GetKeyPrefix());
    auto original = ReadEntries(PathOf("record.nvk"), GetKey());
    ASSERT_EQ(exported.size(), original.size());
    for (std::size_t i = 0; i < exported.size(); ++i) {
        EXPECT_EQ(exported[i].content, original[i].content);
        EXPECT_EQ(exported[i].otherDigest, original[i].otherDigest);
    }
    EXPECT_EQ(test::ReadValue(PathOf("export.nvk"), GetKeyPrefix(), "Owner"), UserProxy().UserName);
    auto events = ReadEvents(folder_.File("audit.log"));
    const std::wstring detail =
        L"Exported record file " + PathOf("record.nvk") + L" to " + PathOf("export.nvk");
    EXPECT_EQ(events[events.size() - 1].detail, detail);
    EXPECT_EQ(events[events.size() - 2].detail, detail);
}

TEST_F(RecordTransferTest, ExportIntoAMissingFolderWritesNothing) {
    Record record = MakeRecord();
    auto events = EventCount();
    // The folder "missing" does not exist, so the export fails without creating it and without
    // logging an event.
    EXPECT_EQ(ThrownText([&] { record.Export(PathOf("missing/export.nvk")); }), "NorvakProxy:1100");
    EXPECT_FALSE(fs::exists(FileOf("missing")));
    EXPECT_EQ(EventCount(), events);
}

TEST_F(RecordTransferTest, ExportOntoTheRecordFileItselfIsRefused) {
    Record record = MakeRecord();
    auto before = test::ReadBytes(FileOf("record.nvk"));
    // "./record.nvk" spells the record's own path differently; the refusal still applies, leaving
    // the bytes unchanged and Verify at 0.
    EXPECT_EQ(ThrownText([&] { record.Export(PathOf("./record.nvk")); }), "NorvakProxy:1100");
    EXPECT_EQ(test::ReadBytes(FileOf("record.nvk")), before);
    EXPECT_EQ(record.Verify(), 0);
}

TEST_F(RecordTransferTest, ImportOwnFormatKeepsTheNewestPublishedVersion) {
    // One source is readable under the key prefix and tagged with another computer's ID; the other
    // is unencrypted with an empty ID. Each ID reappears in the expected log detail.
    struct Case {
        const char* file;
        std::wstring computer;
    };
    for (const Case& c :
         {Case{"prefix-only-1024.nvk", L"othercomputer"}, Case{"plain-1024.nvk", L""}}) {
        SCOPED_TRACE(c.file);
        const std::wstring source = CopyOfVector(c.file);
        auto sourceEntries = ReadEntries(source, c.computer.empty() ? L"" : GetKeyPrefix());
        Record record = MakeRecord();

        record.Import(source);

        auto entries = ReadEntries(record.Path, GetKey());
        // After the import the record holds exactly two entries, ids 2 and 3, matching source rows
        // at indexes 1 and 2 (i + 1) in content and both digests.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].id, 2);
        EXPECT_EQ(entries[1].id, 3);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(entries[i].content, sourceEntries[i + 1].content);
            EXPECT_EQ(entries[i].contentDigest, sourceEntries[i + 1].contentDigest);
            EXPECT_EQ(entries[i].otherDigest, sourceEntries[i + 1].otherDigest);
        }
        EXPECT_EQ(record.Verify(), 0);
        // ComputerID and owner take this installation's values rather than the source's.
        EXPECT_EQ(test::ReadValue(record.Path, GetKey(), "ComputerID"), L"compid");
        EXPECT_EQ(record.GetOwner(), UserProxy().UserName);
        EXPECT_EQ(LastDetail(), L"Imported Norvak file from computer " + c.computer +
                                    L" and file " + source + L" to " + record.Path);
        // The import's temporary copy must be gone after a successful import as well.
        EXPECT_TRUE(TemporaryCopies().empty());
    }
}

TEST_F(RecordTransferTest, ImportOfAnExportFromThisInstallation) {
    Record source = MakeRecord("source.nvk");
    source.Save({7, 7, 7});
    source.Publish();
    source.Export(PathOf("export.nvk"));
    Record record = MakeRecord();

    // Load(true) returns the {7, 7, 7} content published last in the source, and the log names
    // this installation's computer ID.
    record.Import(PathOf("export.nvk"));
    EXPECT_EQ(record.Load(true), (std::vector<unsigned char>{7, 7, 7}));
    EXPECT_EQ(ReadEntries(record.Path, GetKey()).size(), 2u);
    EXPECT_EQ(LastDetail(), L"Imported Norvak file from computer compid and file " +
                                PathOf("export.nvk") + L" to " + record.Path);
}

// A record file under the full key and a plain text file are both imported as foreign content: the
// file's raw bytes become the unpublished content and the first entry keeps kFiveBytes.
TEST_F(RecordTransferTest, ImportForeignFilesAsContent) {
    Record encrypted = MakeRecord("encrypted.nvk");
    test::WriteBytes(FileOf("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
    for (const char* name : {"encrypted.nvk", "notes.txt"}) {
        SCOPED_TRACE(name);
        Record record = MakeRecord();
        auto events = EventCount();
        record.Import(PathOf(name));

        EXPECT_EQ(record.Load(false), test::ReadBytes(FileOf(name)));
        auto entries = ReadEntries(record.Path, GetKey());
        EXPECT_EQ(entries.back().action, L"Imported");
        EXPECT_EQ(entries.front().content, kFiveBytes);
        auto all = ReadEvents(folder_.File("audit.log"));
        // Exactly two events are added, in the order checked below.
        ASSERT_EQ(all.size(), events + 2);
        EXPECT_EQ(all[events].detail, L"Updated unplublished record in: " + record.Path);
        EXPECT_EQ(all[events + 1].detail,
                  L"Imported NON-Norvak file from " + PathOf(name) + L" to " + record.Path);
    }
}

TEST_F(RecordTransferTest, ImportFailures) {
    // Builds an unencrypted database that has a table but no Entry table.
    auto withoutEntryTable = [this] {
        test::Execute(PathOf("source"), L"", "CREATE TABLE DBVersion (val INTEGER)");
    };
    struct Case {
        const char* name;
        std::function<void()> makeSource;
        std::string source;
        const char* text;
    };
    const Case cases[] = {
        {"empty file", [this] { test::WriteBytes(FileOf("source"), {}); }, "source",
         "NorvakProxy:1230"},
        {"missing file", [] {}, "source", "NorvakProxy:1100"},
        {"plain database without entries", withoutEntryTable, "source", "NorvakProxy:1230"},
        {"source in a missing folder", [] {}, "missing/source", "NorvakProxy:1100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record record = MakeRecord();
        // Removing the source before each case keeps a file left by an earlier case out of the
        // next one.
        fs::remove(FileOf("source"));
        c.makeSource();
        auto before = test::ReadBytes(FileOf("record.nvk"));
        auto events = EventCount();

        // Each failure must leave the record's bytes, the audit log and the folder as they were,
        // with no temporary copy behind.
        EXPECT_EQ(ThrownText([&] { record.Import(PathOf(c.source)); }), c.text);
        EXPECT_EQ(test::ReadBytes(FileOf("record.nvk")), before);
        EXPECT_EQ(EventCount(), events);
        EXPECT_TRUE(TemporaryCopies().empty());
    }
    // No case created the missing folder, and the last case, which makes no source, leaves none.
    EXPECT_FALSE(fs::exists(FileOf("missing")));
    EXPECT_FALSE(fs::exists(FileOf("source")));
}

TEST_F(RecordTransferTest, ImportWithoutAFolderForTheTemporaryCopy) {
    Record source = MakeRecord("source.nvk");
    source.Export(PathOf("export.nvk"));
    Record record;
    // The record's path lies in a folder that does not exist; Import fails with 1201 and creates
    // no folder.
    record.Path = PathOf("missing/record.nvk");
    EXPECT_EQ(ThrownText([&] { record.Import(PathOf("export.nvk")); }), "NorvakProxy:1201");
    EXPECT_FALSE(fs::exists(FileOf("missing")));
}

TEST_F(RecordTransferTest, SourceWithoutComputerIdentifier) {
    const std::wstring source = CopyOfVector("plain-1024.nvk");
    // With ComputerID emptied, the log detail shows "?" in place of a computer ID.
    test::Execute(source, L"", "DELETE FROM ComputerID");
    Record record = MakeRecord();
    record.Import(source);
    EXPECT_EQ(LastDetail(),
              L"Imported Norvak file from computer ? and file " + source + L" to " + record.Path);
}

TEST_F(RecordTransferTest, LargeForeignFile) {
    // 100 << 20 bytes (100 MiB), filled by a multiply-and-shift so that a truncated or misordered
    // load would not compare equal.
    std::vector<unsigned char> content(100 << 20);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    test::WriteBytes(FileOf("scan.bin"), content);
    Record record = MakeRecord();
    record.Import(PathOf("scan.bin"));
    EXPECT_EQ(record.Load(false), content);
    EXPECT_EQ(record.Verify(), 0);
}

TEST_F(RecordTransferTest, CopyClaimsTheFileForThisUser) {
    const std::wstring sourcePath = CopyOfVector("legacy-1024.nvk");
    Record source;
    source.Path = sourcePath;
    test::WriteBytes(FileOf("copy.nvk"), {1, 2, 3});
    auto events = EventCount();

    // The copy overwrites the three junk bytes, takes the current user as owner and this
    // installation's computer ID, and keeps all three entries while still verifying. The source
    // keeps its original owner, and no audit event is written.
    Record copy(PathOf("copy.nvk"), source);

    EXPECT_EQ(copy.Path, PathOf("copy.nvk"));
    EXPECT_EQ(copy.GetOwner(), UserProxy().UserName);
    EXPECT_EQ(test::ReadValue(copy.Path, GetKey(), "ComputerID"), L"compid");
    EXPECT_EQ(source.GetOwner(), L"labuser");
    EXPECT_EQ(copy.Verify(), 0);
    EXPECT_EQ(ReadEntries(copy.Path, GetKey()).size(), 3u);
    EXPECT_EQ(EventCount(), events);
}

TEST_F(RecordTransferTest, CopyAndOwnerFailures) {
    Record unnamed;
    // A Record with no Path cannot be copied.
    EXPECT_EQ(ThrownText([&] { Record(PathOf("copy.nvk"), unnamed); }), "NorvakProxy:100");

    // other.nvk is a database under a different key: reading its owner fails with one code,
    // copying from it with another.
    test::Execute(PathOf("other.nvk"), L"anotherkey", "CREATE TABLE Owner (val TEXT)");
    Record other;
    other.Path = PathOf("other.nvk");
    EXPECT_EQ(ThrownText([&] { (void)other.GetOwner(); }), "NorvakProxy:1415");
    EXPECT_EQ(ThrownText([&] { Record(PathOf("copy.nvk"), other); }), "NorvakProxy:120");

    Record missing;
    missing.Path = PathOf("missing.nvk");
    // Looking up the owner of a missing file fails and does not create the file.
    EXPECT_EQ(ThrownText([&] { (void)missing.GetOwner(); }), "NorvakProxy:1400");
    EXPECT_FALSE(fs::exists(FileOf("missing.nvk")));
}

}  // namespace
}  // namespace Norvak
