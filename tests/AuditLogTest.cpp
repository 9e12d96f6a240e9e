/*
 * Tests the audit log. Initialize sets the database key from the key prefix plus an application
 * part and builds a new log. CreateAuditLog takes an existing file unchanged (returning 1) or
 * makes a new log (returning 0), and either way later LogEvent calls go to that file. Each event
 * is signed, and its digest is recomputed over its texts as UTF-16. The failure test walks the log
 * through deletion, a foreign key and a missing folder, and checks the fixed code text each step
 * throws.
 */
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/UserProxy.h>

#include <SQLiteCpp/Statement.h>
#include <filesystem>

#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

using test::ReadEvents;

class AuditLogTest : public ::testing::Test {
  protected:
    std::wstring LogPath(const char* name = "audit.log") const { return folder_.File(name); }
    std::filesystem::path LogFile(const char* name = "audit.log") const {
        return folder_.path() / name;
    }

    // Returns the UTF-8 text of a library Exception, or "no exception" when the call returns
    // normally. Any other exception type goes on up and fails the test.
    static std::string ThrownText(void (*operation)(const std::wstring&), const std::wstring& arg) {
        try {
            operation(arg);
        } catch (const Exception& failure) {
            return platform::ToUtf8(failure.GetText());
        }
        return "no exception";
    }

    test::TempFolder folder_;
};

TEST_F(AuditLogTest, InitializeBuildsANewLog) {
    Initialize(L"hij", LogPath());
    // The key is the prefix with "hij" appended, as Initialize was given.
    EXPECT_EQ(GetKey(), GetKeyPrefix() + L"hij");

    SQLite::Database log = storage::OpenDatabase(LogPath(), GetKey());
    SQLite::Statement definition(log, "SELECT sql FROM sqlite_master WHERE name='Log'");
    ASSERT_TRUE(definition.executeStep());
    // The stored CREATE TABLE text carries these runs of tabs and spaces between columns, and the
    // comparison is exact, whitespace included.
    const std::string indent = "\t\t\t\t\t\t\t  ";
    const std::string expected =
        "CREATE TABLE Log (" + indent + "id INTEGER PRIMARY KEY AUTOINCREMENT," + indent +
        "Created DATETIME," + indent + "Name TEXT," + indent + "EventType INT," + indent +
        "EventDetail TEXT," + indent + "DigitalSignature BLOB" + indent + ")";
    // Pins the length of the expected text at 198 characters, so an edit to the literal above
    // cannot slip by unnoticed.
    EXPECT_EQ(expected.size(), 198u);
    EXPECT_EQ(definition.getColumn(0).getString(), expected);
    EXPECT_EQ(test::ReadValue(LogPath(), GetKey(), "DBVersion"), L"1");
    EXPECT_EQ(test::ReadValue(LogPath(), GetKey(), "ComputerID"), L"compid");

    auto events = ReadEvents(LogPath());
    // A new log holds only its creation event: id 1, type 0, signed under the current user's name.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 1);
    EXPECT_EQ(events[0].eventType, 0);
    EXPECT_EQ(events[0].detail, L"Audit log created");
    EXPECT_EQ(events[0].name, UserProxy().UserName);
    EXPECT_TRUE(events[0].DigestRecomputes());
}

TEST_F(AuditLogTest, SecondInitializeReplacesTheKey) {
    Initialize(L"first", LogPath());
    // Only the last Initialize counts: the key ends in "hij", not "first".
    Initialize(L"hij", LogPath());
    EXPECT_EQ(GetKey(), GetKeyPrefix() + L"hij");
}

TEST_F(AuditLogTest, AnExistingFileBecomesTheLogUnchanged) {
    Initialize(L"hij", LogPath());
    auto before = test::ReadBytes(LogFile());
    // An existing file gives 1 and is not written to, byte for byte, and it still holds only its
    // creation event.
    EXPECT_EQ(CreateAuditLog(LogPath()), 1);
    EXPECT_EQ(test::ReadBytes(LogFile()), before);
    EXPECT_EQ(ReadEvents(LogPath()).size(), 1u);

    // A new file gives 0 and becomes the target: the event goes to second.log, and audit.log stays
    // at one event.
    EXPECT_EQ(CreateAuditLog(LogPath("second.log")), 0);
    LogEvent(L"to the second", 1);
    EXPECT_EQ(ReadEvents(LogPath()).size(), 1u);
    auto second = ReadEvents(LogPath("second.log"));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].detail, L"to the second");
    EXPECT_TRUE(second[1].DigestRecomputes());
}

TEST_F(AuditLogTest, EventTextsAreHashedAsUtf16) {
    Initialize(L"hij", LogPath());
    // Holds letters outside ASCII and a character beyond the Basic Multilingual Plane, which takes
    // a surrogate pair in UTF-16. The empty detail logged next checks that an empty text also
    // signs and recomputes.
    const std::wstring detail = L"Zoë \U0001F600 ünïcödé";
    LogEvent(detail, 1);
    LogEvent(L"", 1);
    auto events = ReadEvents(LogPath());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].detail, detail);
    EXPECT_TRUE(events[1].DigestRecomputes());
    EXPECT_TRUE(events[2].DigestRecomputes());
}

TEST_F(AuditLogTest, Failures) {
    Initialize(L"hij", LogPath());

    // A folder in the log's place cannot become the log, and creating it throws code 100.
    std::filesystem::create_directory(LogFile("folder.log"));
    EXPECT_EQ(ThrownText([](const std::wstring& p) { CreateAuditLog(p); }, LogPath("folder.log")),
              "NorvakProxy:100");

    // A log deleted after start is not rebuilt by an event: every event
    // fails at the open and no file is made, until the log is created anew.
    CreateAuditLog(LogPath());
    // Removed after CreateAuditLog made it the target, so the next event has no file to open.
    std::filesystem::remove(LogFile());
    auto logEvent = [](const std::wstring& detail) { LogEvent(detail, 1); };
    EXPECT_EQ(ThrownText(logEvent, L"lost"), "NorvakProxy:200");
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
    EXPECT_EQ(CreateAuditLog(LogPath()), 0);
    EXPECT_NO_THROW(LogEvent(L"kept", 1));

    // A log under another key cannot take events either.
    test::Execute(LogPath("other.log"), L"anotherkey", "CREATE TABLE Log (x)");
    // The file opens under another key and has a Log table, and CreateAuditLog still returns 1 for
    // it. Events then fail with 210, not 200.
    EXPECT_EQ(CreateAuditLog(LogPath("other.log")), 1);
    EXPECT_EQ(ThrownText(logEvent, L"lost"), "NorvakProxy:210");

    // The failed event does not change the target, so a second event fails in the same way.
    EXPECT_EQ(ThrownText(logEvent, L"nowhere"), "NorvakProxy:210");
    // Creating the log in a folder that does not exist throws 100. The next event then fails with
    // 200 instead of 210, so the target is no longer other.log.
    EXPECT_EQ(ThrownText([](const std::wstring& p) { CreateAuditLog(p); },
                         folder_.File("missing/audit.log")),
              "NorvakProxy:100");
    EXPECT_EQ(ThrownText(logEvent, L"nowhere"), "NorvakProxy:200");
}

}  // namespace
}  // namespace Norvak
