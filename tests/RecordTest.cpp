/*
 * Exercises record files end to end on POSIX: each test starts the library on an audit log of its
 * own in a temporary folder, then drives Record through create, save, publish, load, verify and
 * failing paths. Results are checked two ways: through Record's own methods, and by opening the
 * file directly with storage::OpenDatabase or the test helpers under the key GetKey returns, then
 * reading back the audit log's events. Failure cases compare the thrown step text, the system
 * reason an Exception carries, the open descriptor count and the number of audit events, so a
 * failed operation is shown to leave nothing written and nothing open.
 */
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <SQLiteCpp/Statement.h>
#include <cryptopp/sha.h>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

using test::ThrownText;

using test::ReadEntries;
using test::ReadEvents;
using test::TempFolder;

// Shared content for saves; it differs in length from every value the alteration cases write
// directly into the database.
const std::vector<unsigned char> kFiveBytes = {10, 11, 12, 13, 14};

// Every test starts the library on an audit log of its own.
class RecordTest : public ::testing::Test {
  protected:
    // Runs before every test, so each one sees an audit log holding only its own events and the
    // key the library builds from the part "hij".
    void SetUp() override {
        Initialize(L"hij", AuditLogPath());
        // Stopping here on a wrong key keeps the later direct reads of record files, all opened
        // with GetKey(), from failing for an unrelated reason.
        ASSERT_EQ(GetKey(), L"abcdefghij");
    }

    std::wstring AuditLogPath() const { return folder_.File("audit.log"); }
    std::wstring RecordPath() const { return folder_.File("record.nvk"); }
    // The same file as RecordPath, as a std::filesystem::path for file system calls and byte
    // reads.
    std::filesystem::path RecordFile() const { return folder_.path() / "record.nvk"; }

    // The details of the events written since start-up.
    std::vector<std::wstring> Details() const {
        // Reads the whole log each time; tests compare its length before and after an operation to
        // show that no event was written.
        std::vector<std::wstring> details;
        for (const auto& event : ReadEvents(AuditLogPath())) {
            details.push_back(event.detail);
        }
        return details;
    }

    // One folder per test, holding the audit log and every file the test makes.
    TempFolder folder_;
};

// A new record file holds exactly these four tables with these definitions, one blank unpublished
// entry, and two events after the start-up one.
TEST_F(RecordTest, CreateMakesACompleteRecordFile) {
    Record record(RecordPath(), false);
    EXPECT_EQ(record.Path, RecordPath());

    SQLite::Database database = storage::OpenDatabase(RecordPath(), GetKey());
    // Ordering by rowid lists the tables in the order they were made; any other table the file
    // holds is left out by the name filter.
    SQLite::Statement tables(database,
                             "SELECT name, sql FROM sqlite_master WHERE type='table' AND name IN "
                             "('DBVersion','ComputerID','Owner','Entry') ORDER BY rowid");
    std::vector<std::pair<std::string, std::string>> definitions;
    while (tables.executeStep()) {
        definitions.emplace_back(tables.getColumn(0).getString(), tables.getColumn(1).getString());
    }
    // Seven tabs and two spaces: SQLite keeps a table's definition text as it was written, so the
    // whitespace of the creating statement must match.
    const std::string indent = "\t\t\t\t\t\t\t  ";
    const std::string entry =
        "CREATE TABLE Entry (" + indent + "id INTEGER PRIMARY KEY AUTOINCREMENT," + indent +
        "Content BLOB," + indent + "ContentDigitalSignature BLOB," + indent + "Published INTEGER," +
        indent + "Created DATETIME," + indent + "Modified DATETIME," + indent + "Name TEXT," +
        indent + "Action TEXT," + indent + "OtherDigitalSignature BLOB" + indent + ")";
    // 20 characters open the statement, ten indents of 9 make 90, the column texts 180 and the
    // closing parenthesis 1, giving 291; checking the length first makes a slip in the expected
    // text fail here rather than as a schema mismatch.
    ASSERT_EQ(entry.size(), 291u);
    EXPECT_EQ(definitions, (std::vector<std::pair<std::string, std::string>>{
                               {"DBVersion", "CREATE TABLE DBVersion (val INTEGER)"},
                               {"ComputerID", "CREATE TABLE ComputerID (val TEXT)"},
                               {"Owner", "CREATE TABLE Owner (val TEXT)"},
                               {"Entry", entry}}));
    // Incremental: free pages are neither moved nor given back on their own.
    EXPECT_EQ(database.execAndGet("PRAGMA auto_vacuum").getInt(), 2);

    // The three single-value tables hold the version, the computer id and the current user as
    // owner.
    EXPECT_EQ(test::ReadValue(RecordPath(), GetKey(), "DBVersion"), L"1");
    EXPECT_EQ(test::ReadValue(RecordPath(), GetKey(), "ComputerID"), L"compid");
    EXPECT_EQ(test::ReadValue(RecordPath(), GetKey(), "Owner"), UserProxy().UserName);

    auto entries = ReadEntries(RecordPath(), GetKey());
    ASSERT_EQ(entries.size(), 1u);
    // A blank entry has NULL content and no content digest, unlike the zero-length blob an empty
    // save leaves.
    EXPECT_EQ(entries[0].published, 0);
    EXPECT_FALSE(entries[0].content);
    EXPECT_FALSE(entries[0].contentDigest);
    EXPECT_EQ(entries[0].created, entries[0].modified);
    EXPECT_EQ(entries[0].name, UserProxy().UserName);
    EXPECT_EQ(entries[0].action, L"Created");
    EXPECT_EQ(record.Verify(), 0);
    // Verify() checks the whole file and Verify(1) entry 1 alone; 0 means no alteration was found.
    EXPECT_EQ(record.Verify(1), 0);

    EXPECT_EQ(Details(), (std::vector<std::wstring>{
                             L"Audit log created", L"Created record file: " + RecordPath(),
                             L"Created blank unpublished record in: " + RecordPath()}));
}

// Without overwrite, Create on an existing file only points the handle at it and returns 1; with
// overwrite it returns 0 and starts the file again with one blank entry.
TEST_F(RecordTest, CreateOnAnExistingFile) {
    Record record(RecordPath(), false);
    record.Save(kFiveBytes);
    auto before = test::ReadBytes(RecordFile());
    auto eventsBefore = Details().size();

    Record other;
    EXPECT_EQ(other.Create(RecordPath(), false), 1);
    EXPECT_EQ(other.Path, RecordPath());
    // A kept file changes neither in its bytes nor in the audit log.
    EXPECT_EQ(test::ReadBytes(RecordFile()), before);
    EXPECT_EQ(Details().size(), eventsBefore);

    EXPECT_EQ(other.Create(RecordPath(), true), 0);
    auto entries = ReadEntries(RecordPath(), GetKey());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].content);
}

// Each Publish marks the unpublished entry published and adds a new unpublished one, so after
// three rounds entries 1 to 3 are published and entry 4 is the working copy.
TEST_F(RecordTest, SaveLoadPublishScenario) {
    Record record(RecordPath(), false);
    record.Save(kFiveBytes);
    EXPECT_EQ(record.Load(false), kFiveBytes);
    record.Publish();
    record.Save(kFiveBytes);
    record.Publish();
    record.Save(kFiveBytes);
    record.Publish();

    auto entries = ReadEntries(RecordPath(), GetKey());
    ASSERT_EQ(entries.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].id, i + 1);
        // The new working copy starts with the content just published but with the action Created,
        // while published entries take the action Published.
        EXPECT_EQ(entries[i].published, i < 3 ? 1 : 0);
        EXPECT_EQ(entries[i].content, kFiveBytes);
        EXPECT_EQ(entries[i].action, i < 3 ? L"Published" : L"Created");
    }
    EXPECT_EQ(record.Verify(), 0);
    EXPECT_EQ(record.Verify(1), 0);
    EXPECT_EQ(record.Verify(2), 0);
    // An id with no entry gives -1 rather than an alteration code.
    EXPECT_EQ(record.Verify(99), -1);
    // Load(true) reads the published content, Load(false) the working copy; both hold the same
    // bytes here.
    EXPECT_EQ(record.Load(true), kFiveBytes);
    EXPECT_EQ(record.Load(false), kFiveBytes);

    const std::wstring path = RecordPath();
    const std::wstring saved = L"Updated unplublished record in: " + path;
    const std::wstring published = L"Published record in: " + path;
    const std::wstring blank = L"Created blank unpublished record in: " + path;
    // Each Save logs an update, and each Publish logs the publish followed by the blank working
    // copy it makes.
    EXPECT_EQ(Details(), (std::vector<std::wstring>{
                             L"Audit log created", L"Created record file: " + path, blank, saved,
                             published, blank, saved, published, blank, saved, published, blank}));
    // Every event carries a digest that recomputes from its fields, type 0 only for the log's
    // creation (id 1) and 1 for the rest, and a creation time of 19 characters.
    for (const auto& event : ReadEvents(AuditLogPath())) {
        EXPECT_TRUE(event.DigestRecomputes()) << event.id;
        EXPECT_EQ(event.eventType, event.id == 1 ? 0 : 1);
        EXPECT_EQ(event.name, UserProxy().UserName);
        EXPECT_EQ(event.created.size(), 19u);
    }
}

// Something at the path that is no regular file is refused with its kind as
// the reason, whether or not it may be replaced, and nothing is written: no
// event, no file beside it.
TEST_F(RecordTest, CreateRefusesWhatIsNoRegularFile) {
    const std::filesystem::path folder = folder_.path() / "folder";
    const std::filesystem::path pipe = folder_.path() / "pipe";
    std::filesystem::create_directory(folder);
    // A named pipe, the second kind of non-regular file; the test stops if it cannot be made.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The step code is the same for both kinds; only the system reason differs, EISDIR for a
    // folder and EINVAL for a pipe.
    const struct {
        std::filesystem::path path;
        std::errc reason;
    } cases[] = {{folder, std::errc::is_a_directory}, {pipe, std::errc::invalid_argument}};
    const auto eventsBefore = Details().size();
    for (const auto& c : cases) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(c.path.string() + (overwrite ? " overwrite" : ""));
            try {
                // A temporary handle is enough, since the call must throw before anything is made.
                Record().Create(c.path, overwrite);
                ADD_FAILURE() << "no exception";
            } catch (const Exception& failure) {
                EXPECT_EQ(platform::ToUtf8(failure.GetText()), "NorvakProxy:305");
                EXPECT_EQ(failure.Reason(), std::make_error_code(c.reason));
            }
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    // Three entries: the audit log, the folder and the pipe, so no file was left beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 3);
    EXPECT_EQ(Details().size(), eventsBefore);
}

TEST_F(RecordTest, SaveKeepsCreatedAndSignsTheAction) {
    Record record(RecordPath(), false);
    const std::wstring imported = L"Imported";
    // The action passed by pointer is written into the entry; the save without one below records
    // Modified instead.
    record.Save(kFiveBytes, &imported);
    auto first = ReadEntries(RecordPath(), GetKey()).at(0);
    record.Save(kFiveBytes);
    auto second = ReadEntries(RecordPath(), GetKey()).at(0);

    EXPECT_EQ(first.action, L"Imported");
    EXPECT_EQ(second.action, L"Modified");
    // Saving again keeps the entry's Created time, and the content digest stays since the content
    // is unchanged, while the other signature changes with the action.
    EXPECT_EQ(second.created, first.created);
    EXPECT_EQ(second.content, first.content);
    EXPECT_EQ(second.contentDigest, first.contentDigest);
    EXPECT_NE(second.otherDigest, first.otherDigest);
    EXPECT_EQ(record.Verify(), 0);
}

TEST_F(RecordTest, EmptyContentIsABlobWithTheDigestOfNoBytes) {
    Record record(RecordPath(), false);
    record.Save({});
    auto entry = ReadEntries(RecordPath(), GetKey()).at(0);
    // Empty content is stored as a zero-length blob, not NULL, and its digest is the 32-byte
    // SHA-256 of no bytes.
    ASSERT_TRUE(entry.content);
    EXPECT_TRUE(entry.content->empty());
    std::vector<unsigned char> emptyDigest(32);
    CryptoPP::SHA256().CalculateDigest(emptyDigest.data(), nullptr, 0);
    EXPECT_EQ(entry.contentDigest, emptyDigest);
    EXPECT_TRUE(record.Load(false).empty());
    EXPECT_EQ(record.Verify(), 0);
}

// Publishing an entry never saved leaves both entries without content; Verify still finds nothing,
// and Load fails at step 730 whichever entry it reads.
TEST_F(RecordTest, PublishingANeverSavedEntryKeepsTheFileVerifiable) {
    Record record(RecordPath(), false);
    record.Publish();
    auto entries = ReadEntries(RecordPath(), GetKey());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[1].content);
    EXPECT_FALSE(entries[1].contentDigest);
    EXPECT_EQ(record.Verify(), 0);
    EXPECT_EQ(ThrownText([&] { (void)record.Load(false); }), "NorvakProxy:730");
    EXPECT_EQ(ThrownText([&] { (void)record.Load(true); }), "NorvakProxy:730");
}

TEST_F(RecordTest, SecondBlankEntryIsNotTheOneSaved) {
    Record record(RecordPath(), false);
    // CreateBlankEntry returns the new entry's id, 2, yet the following Save still writes into
    // entry 1.
    EXPECT_EQ(record.CreateBlankEntry(), 2);
    record.Save(kFiveBytes);
    auto entries = ReadEntries(RecordPath(), GetKey());
    EXPECT_EQ(entries[0].content, kFiveBytes);
    EXPECT_FALSE(entries[1].content);
}

// Each alteration is made directly in the database. Verify returns 1 for content, 2 for other
// fields and, for one entry, 3 for both; the whole-file check gives 1 when row 2 has both.
TEST_F(RecordTest, VerifyFindsAlterations) {
    struct Case {
        const char* alteration;
        int whole;
        int entryTwo;
    };
    const Case cases[] = {
        {"UPDATE Entry SET Content=x'00' WHERE id=2", 1, 1},
        {"UPDATE Entry SET Name='mallory' WHERE id=2", 2, 2},
        {"UPDATE Entry SET Content=x'00', Action='x' WHERE id=2", 1, 3},
        {"UPDATE Entry SET Published=0 WHERE id=2", 2, 2},
        // Stored values that read as 1 through a 32-bit or numeric
        // conversion but that no query for Published=1 finds.
        {"UPDATE Entry SET Published=4294967297 WHERE id=2", 2, 2},
        {"UPDATE Entry SET Published=1.5 WHERE id=2", 2, 2},
        {"UPDATE Entry SET Published=CAST('1' AS BLOB) WHERE id=2", 2, 2},
        {"UPDATE Entry SET ContentDigitalSignature=NULL WHERE id=2", 1, 1},
        {"UPDATE Entry SET OtherDigitalSignature=NULL WHERE id=2", 2, 2},
        {"UPDATE Entry SET ContentDigitalSignature=substr(ContentDigitalSignature,1,31) WHERE id=2",
         1, 1},
        // Rows are checked in id order: a field alteration in row 2 comes
        // before a content alteration in row 3.
        {"UPDATE Entry SET Content=x'00' WHERE id=3; UPDATE Entry SET Modified='x' WHERE id=2", 2,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alteration);
        // Overwrite gives each case a fresh file: Save and two Publishes leave entries 1 and 2
        // published with content and entry 3 as the working copy, so rows 2 and 3 both exist.
        Record record(RecordPath(), true);
        record.Save(kFiveBytes);
        record.Publish();
        record.Publish();
        // The SQL runs under the library's key, so the file stays readable and only the altered
        // values differ.
        test::Execute(RecordPath(), GetKey(), c.alteration);
        EXPECT_EQ(record.Verify(), c.whole);
        EXPECT_EQ(record.Verify(2), c.entryTwo);
    }
}

// Content larger than the pieces it is read and digested in: every piece
// counts, the last (short) one included.
TEST_F(RecordTest, LargeContentIsDigestedWhole) {
    // 9437201 bytes, 17 past a whole number of mebibytes, so the last piece read is short.
    std::vector<unsigned char> content((9 << 20) + 17);
    for (std::size_t i = 0; i < content.size(); ++i) {
        // Bytes vary with their position rather than repeating one value.
        content[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    }
    Record record(RecordPath(), true);
    record.Save(content);
    EXPECT_EQ(record.Load(false), content);
    EXPECT_EQ(record.Verify(), 0);

    // One byte is flipped at the start, inside a later piece at 5242885, and at the very end; each
    // must be noticed.
    for (std::size_t offset : {std::size_t{0}, std::size_t{(5 << 20) + 5}, content.size() - 1}) {
        SCOPED_TRACE(offset);
        // Saving again restores the true content and digest before the next flip.
        record.Save(content);
        {
            SQLite::Database database = storage::OpenDatabase(RecordPath(), GetKey());
            sqlite3_blob* blob = nullptr;
            // Incremental blob I/O on row 1's Content, opened for writing, changes the stored
            // bytes in place without touching the stored digest.
            ASSERT_EQ(
                sqlite3_blob_open(database.getHandle(), "main", "Entry", "Content", 1, 1, &blob),
                SQLITE_OK);
            // XOR with 1 always changes the byte.
            const unsigned char flipped = content[offset] ^ 1;
            EXPECT_EQ(sqlite3_blob_write(blob, &flipped, 1, static_cast<int>(offset)), SQLITE_OK);
            sqlite3_blob_close(blob);
        }
        EXPECT_EQ(record.Verify(), 1);
        EXPECT_EQ(record.Verify(1), 1);
        // Load checks the digest too and refuses the altered content at step 740.
        EXPECT_EQ(ThrownText([&] { (void)record.Load(false); }), "NorvakProxy:740");
    }
}

TEST_F(RecordTest, StepCodes) {
    const std::wstring otherKey = L"someotherkey";
    // A fresh file with one blank entry, overwriting whatever the case before left.
    auto makeRecord = [this] { Record(RecordPath(), true); };
    // Saves content, then marks every entry published, so the file has no unpublished entry.
    auto onlyPublished = [this] {
        Record(RecordPath(), true).Save(kFiveBytes);
        test::Execute(RecordPath(), GetKey(), "UPDATE Entry SET Published=1");
    };
    // A database under a different key with an Entry table: the file exists but does not open
    // under GetKey().
    auto underAnotherKey = [this, otherKey] {
        test::Execute(RecordPath(), otherKey, "CREATE TABLE Entry (x)");
    };
    // Each closure uses a handle whose Path is set directly, so nothing is created or logged
    // before the call.
    auto load = [this](bool published) {
        return [this, published] {
            Record r;
            r.Path = RecordPath();
            (void)r.Load(published);
        };
    };
    auto recordAt = [this] {
        Record r;
        r.Path = RecordPath();
        return r;
    };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> operation;
        const char* text;
    };
    // Each expected text is the step at which the operation stops; one setup, such as another key,
    // stops save, load, verify and publish each at a step of its own.
    const Case cases[] = {
        {"create in a missing folder", [] {},
         [this] { Record().Create(folder_.File("missing/record.nvk"), false); }, "NorvakProxy:305"},
        {"create on a folder", [this] { std::filesystem::create_directory(RecordFile()); },
         [this] { Record().Create(RecordPath(), true); }, "NorvakProxy:305"},
        {"save without unpublished entry", onlyPublished, [&] { recordAt().Save(kFiveBytes); },
         "NorvakProxy:615"},
        {"publish without unpublished entry", onlyPublished, [&] { recordAt().Publish(); },
         "NorvakProxy:815"},
        {"load without unpublished entry", onlyPublished, load(false), "NorvakProxy:720"},
        {"load without published version", makeRecord, load(true), "NorvakProxy:720"},
        {"load never saved", makeRecord, load(false), "NorvakProxy:730"},
        {"load altered content",
         [&] {
             // Content altered directly no longer matches its stored digest, so Load stops at 740.
             Record(RecordPath(), true).Save(kFiveBytes);
             test::Execute(RecordPath(), GetKey(), "UPDATE Entry SET Content=x'0B0C'");
         },
         load(false), "NorvakProxy:740"},
        {"save under another key", underAnotherKey, [&] { recordAt().Save(kFiveBytes); },
         "NorvakProxy:610"},
        {"load published under another key", underAnotherKey, load(true), "NorvakProxy:710"},
        {"load unpublished under another key", underAnotherKey, load(false), "NorvakProxy:715"},
        {"verify under another key", underAnotherKey, [&] { (void)recordAt().Verify(); },
         "NorvakProxy:410"},
        {"verify one under another key", underAnotherKey, [&] { (void)recordAt().Verify(1); },
         "NorvakProxy:510"},
        {"publish under another key", underAnotherKey, [&] { recordAt().Publish(); },
         "NorvakProxy:810"},
        {"blank entry under another key", underAnotherKey, [&] { recordAt().CreateBlankEntry(); },
         "NorvakProxy:1030"},
        {"save into a text file",
         [this] {
             // A text file is no database and fails at the same step as a file under another key.
             test::WriteBytes(RecordFile(), {'n', 'o', 't', 'e', 's', '\n'});
         },
         [&] { recordAt().Save(kFiveBytes); }, "NorvakProxy:610"},
        {"save in a missing folder", [] {},
         [&] {
             // With neither the file nor its folder present, Save stops at its first step, 600.
             Record r;
             r.Path = folder_.File("missing/record.nvk");
             r.Save(kFiveBytes);
         },
         "NorvakProxy:600"},
        {"load entry never saved", makeRecord, [&] { (void)recordAt().LoadEntry(1); },
         "NorvakProxy:1630"},
        {"load entry that is not there", makeRecord, [&] { (void)recordAt().LoadEntry(2); },
         "NorvakProxy:1620"},
        {"load entry under another key", underAnotherKey, [&] { (void)recordAt().LoadEntry(1); },
         "NorvakProxy:1610"},
        {"history of a missing file", [] {}, [&] { (void)recordAt().History(); },
         "NorvakProxy:1500"},
        {"history under another key", underAnotherKey, [&] { (void)recordAt().History(); },
         "NorvakProxy:1505"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all rather than remove, since one setup makes a folder at the record path; every
        // case starts with nothing there.
        std::filesystem::remove_all(RecordFile());
        c.setUp();
        auto eventsBefore = Details().size();
        EXPECT_EQ(ThrownText(c.operation), c.text);
        // No failing operation writes an audit event.
        EXPECT_EQ(Details().size(), eventsBefore);
    }
}

TEST_F(RecordTest, FailedOperationLeavesNothingOpen) {
    Record record(RecordPath(), false);
    // 4096 bytes of a single value, which SQLite does not read as a database.
    test::WriteBytes(folder_.path() / "garbage.nvk", std::vector<unsigned char>(4096, 0x5a));
    Record garbage;
    garbage.Path = folder_.File("garbage.nvk");
    const struct {
        const char* name;
        std::function<void()> operation;
        const char* text;
    } cases[] = {
        {"load a blank working copy", [&] { (void)record.Load(false); }, "NorvakProxy:730"},
        {"load with nothing published", [&] { (void)record.Load(true); }, "NorvakProxy:720"},
        {"export into a missing folder", [&] { record.Export(folder_.File("missing/export.nvk")); },
         "NorvakProxy:1100"},
        {"import a missing file", [&] { record.Import(folder_.File("missing.nvk")); },
         "NorvakProxy:1100"},
        {"save into a file that is no database", [&] { garbage.Save(kFiveBytes); },
         "NorvakProxy:610"},
        {"verify a file that is no database", [&] { (void)garbage.Verify(); }, "NorvakProxy:410"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Descriptor counts before and after must match, so nothing the failed step opened is left
        // open.
        const int before = test::OpenDescriptors();
        EXPECT_EQ(ThrownText(c.operation), c.text);
        EXPECT_EQ(test::OpenDescriptors(), before);
    }
    // The next operation on the same file is not hindered.
    record.Save(kFiveBytes);
    EXPECT_EQ(record.Load(false), kFiveBytes);
}

// Takes the path through an untyped pointer to suit test::RunUnprivileged's callback; returns 0
// only for the expected failure at step 300, 1 for any other failure and 2 if Create succeeded, so
// the caller can tell the three apart.
int CreateOverwriting(const void* path) {
    try {
        Record().Create(*static_cast<const std::wstring*>(path), true);
    } catch (const Exception& failure) {
        return failure.GetText() == L"NorvakProxy:300" ? 0 : 1;
    }
    return 2;
}

TEST_F(RecordTest, CreateOverAFileThatCannotBeRemoved) {
    Record record(RecordPath(), false);
    auto before = test::ReadBytes(RecordFile());
    ::chmod(folder_.path().c_str(), 0555);
    const std::wstring path = RecordPath();
    EXPECT_EQ(test::RunUnprivileged(CreateOverwriting, &path), 0);
    ::chmod(folder_.path().c_str(), 0700);
    // The refused overwrite leaves the existing file byte for byte as it was.
    EXPECT_EQ(test::ReadBytes(RecordFile()), before);
}

TEST_F(RecordTest, TextsBeyondTheBasicPlaneAreStoredAndSigned) {
    // A name with an accent, an apostrophe and a character beyond U+FFFF, which reaches both the
    // record path and the audit event's detail.
    const std::wstring path = folder_.File("Zoë O'Brien \U0001F600.nvk");
    Record record(path, false);
    record.Save(kFiveBytes);
    EXPECT_EQ(record.Verify(), 0);
    auto events = ReadEvents(AuditLogPath());
    // Start-up, file creation, the blank entry and the save make four events; each must recompute
    // its digest with this text in it.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back().detail, L"Updated unplublished record in: " + path);
    for (const auto& event : events) {
        EXPECT_TRUE(event.DigestRecomputes());
    }
}

// A refused key part leaves no key, whatever key was set before: starting
// the library fails at the audit log's opening step, and so does every
// operation until a key part is taken.
TEST_F(RecordTest, RefusedKeyPartsLeaveNoKey) {
    Record record(RecordPath(), false);
    for (const std::wstring& part :
         {std::wstring(), std::wstring(L"k\xD800y"), std::wstring(L"k\x110000y")}) {
        SCOPED_TRACE(platform::ToUtf8(part));
        // A refused part fails Initialize at step 100 and clears the key SetUp made.
        EXPECT_EQ(ThrownText([&] { Initialize(part, AuditLogPath()); }), "NorvakProxy:100");
        EXPECT_EQ(GetKey(), L"");
        // Without a key, Save stops at its first step, 600.
        EXPECT_EQ(ThrownText([&] { record.Save(kFiveBytes); }), "NorvakProxy:600");
        ASSERT_TRUE(SetApplicationKeyPart(L"hij"));
        // A refused part is reported as false and clears the key set just before, so GetOwner then
        // fails at 1400.
        EXPECT_FALSE(SetApplicationKeyPart(part));
        EXPECT_EQ(ThrownText([&] { (void)record.GetOwner(); }), "NorvakProxy:1400");
        ASSERT_TRUE(SetApplicationKeyPart(L"hij"));
    }
    // The failed saves left the file's single blank entry untouched.
    EXPECT_EQ(ReadEntries(RecordPath(), GetKey()).size(), 1u);
    EXPECT_FALSE(ReadEntries(RecordPath(), GetKey())[0].content);
}

// Different key parts give different keys: a record file made under one does
// not open under the other, nor under a key part that UTF-8 would write as
// the same bytes.
TEST_F(RecordTest, ARecordOpensUnderItsOwnKeyPartAlone) {
    // Each pair holds the part a record is made under and one that must not open it.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"k\u00E9y", L"k\uFFFDy"},  // what "k\xE9y" read as from malformed UTF-8
        {L"k\uFFFDy", L"k\xD800y"},  // a lone surrogate
        {L"k\uFFFDy", L"k\x110000y"},
    };
    for (const auto& [made, other] : cases) {
        SCOPED_TRACE(platform::ToUtf8(other));
        const TempFolder folder;
        // Each case has its own folder and audit log, started under the part that makes the
        // record.
        Initialize(made, folder.File("audit.log"));
        const Record record(folder.File("record.nvk"), false);
        // A key part UTF-8 cannot encode is refused and leaves no key: either
        // way the file does not open.
        (void)SetApplicationKeyPart(other);
        // Any failure will do here: a refused part and a different key stop at different steps.
        EXPECT_NE(ThrownText([&] { (void)record.GetOwner(); }), "no exception");
        // The original part opens the file again and reads the owner it recorded.
        ASSERT_TRUE(SetApplicationKeyPart(made));
        EXPECT_EQ(record.GetOwner(), UserProxy().UserName);
    }
}

// A step that fails because the system refused a call carries the system's
// reason, whichever layer made the call: SQLite opening a file, resolving a
// path, or the library making, finding or placing a file. A step that fails
// for a reason of its own carries none, even right after one that did.
TEST_F(RecordTest, FailuresTheSystemCausedCarryItsReason) {
    // Setup for each cause: a plain file to put paths below, a database under another key, a
    // symbolic link to the record, and a record left with a journal.
    Record record(RecordPath(), false);
    test::WriteBytes(folder_.path() / "file", {1});
    test::Execute(folder_.File("other.nvk"), L"someotherkey", "CREATE TABLE Entry (x)");
    std::filesystem::create_symlink(RecordFile(), folder_.path() / "link.nvk");
    // A journal that others may write is refused as SQLite opens it, with
    // EPERM as the reason: it is not permitted to be rolled back.
    Record(folder_.File("hot.nvk"), false).Save(kFiveBytes);
    // Leaves hot.nvk with the journal of a transaction that never finished, so opening it means
    // rolling back.
    ASSERT_TRUE(test::KillInsideTransaction(folder_.File("hot.nvk"), GetKey(),
                                            "UPDATE Entry SET Content = zeroblob(40000)"));
    std::filesystem::permissions(folder_.path() / "hot.nvk-journal", std::filesystem::perms::all);
    auto at = [this](const std::string& name) {
        Record r;
        r.Path = folder_.File(name);
        return r;
    };
    // A default error_code means no reason was carried.
    const std::error_code none;
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    const std::error_code notAFolder = std::make_error_code(std::errc::not_a_directory);
    // Reasons are compared exactly, so a reason left over from the case before would fail; a link
    // is refused by the library itself, with no system reason.
    const struct {
        const char* name;
        std::function<void()> operation;
        const char* text;
        std::error_code reason;
    } cases[] = {
        {"load from a missing folder", [&] { (void)at("missing/record.nvk").Load(false); },
         "NorvakProxy:700", missing},
        {"load beside a journal others may write", [&] { (void)at("hot.nvk").Load(false); },
         "NorvakProxy:715", std::make_error_code(std::errc::operation_not_permitted)},
        {"load under another key", [&] { (void)at("other.nvk").Load(false); }, "NorvakProxy:715",
         none},
        {"verify below a file", [&] { (void)at("file/record.nvk").Verify(); }, "NorvakProxy:400",
         notAFolder},
        {"load through a link", [&] { (void)at("link.nvk").Load(false); }, "NorvakProxy:700", none},
        {"create below a file", [&] { Record().Create(folder_.File("file/new.nvk"), false); },
         "NorvakProxy:305", notAFolder},
        {"export onto a link", [&] { record.Export(folder_.File("link.nvk")); }, "NorvakProxy:1100",
         none},
        {"create in a missing folder",
         [&] { Record().Create(folder_.File("missing/new.nvk"), false); }, "NorvakProxy:305",
         missing},
        {"history under another key", [&] { (void)at("other.nvk").History(); }, "NorvakProxy:1505",
         none},
        {"export into a missing folder", [&] { record.Export(folder_.File("missing/x.exp")); },
         "NorvakProxy:1100", missing},
        {"import a missing file", [&] { record.Import(folder_.File("missing.exp")); },
         "NorvakProxy:1100", missing},
        {"copy into a missing folder", [&] { Record(folder_.File("missing/copy.nvk"), record); },
         "NorvakProxy:100", missing},
        {"survey a missing file", [&] { (void)SurveyFile(folder_.File("missing.nvk")); },
         "NorvakProxy:1800", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.operation();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& failure) {
            EXPECT_EQ(platform::ToUtf8(failure.GetText()), c.text);
            // The message is printed on mismatch so an unexpected reason is readable.
            EXPECT_EQ(failure.Reason(), c.reason) << failure.Reason().message();
        }
    }
}

}  // namespace
}  // namespace Norvak
