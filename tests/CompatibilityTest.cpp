// The texts written as existing installations write them (Compatibility.h),
// each pinned to its bytes: spelt out here rather than built, so that a
// change to any of them shows.
#include <gtest/gtest.h>

#include <string>

#include "core/Compatibility.h"
#include "platform/Text.h"

namespace Norvak {
namespace {

// One text under test: `name` labels a mismatch, `written` is what compat produces and `expected`
// is the literal it must equal.
struct PinnedText {
    const char* name;
    std::string written;   // as the library writes it, in UTF-8
    std::string expected;  // byte for byte
};

// Brings the wide event texts to UTF-8 so they compare as bytes, in the same std::string form as
// the narrow SQL statements.
std::string Utf8(const std::wstring& text) {
    return platform::ToUtf8(text);
}

// Tabs, double spaces and exact wording inside each statement and event text are all part of what
// is pinned. A reformatted but equivalent SQL statement, or a reworded message, therefore fails
// here even though a database would accept it.
TEST(CompatibilityTest, EachTextIsWrittenByteForByte) {
    // One record path is fed to every event builder, so each expected text shows where the path
    // lands, e.g. "Published record in: /data/a.nvk".
    const std::wstring record = L"/data/a.nvk";
    // Statements come either as constants or as builder functions, and InsertEvent's argument is
    // the SQLite schema name placed before the table, "audit" giving "audit.Log". The event
    // builders take their parts in a fixed order that the expected texts show. ImportedEvent takes
    // a computer id, then the source file, then the record. SealedEvent takes the version, the
    // record, then two words placed after "as" and "by".
    const PinnedText pinned[] = {
        {"CreateDBVersion", compat::kCreateDBVersion, "CREATE TABLE DBVersion (val INTEGER)"},
        {"CreateComputerID", compat::kCreateComputerID, "CREATE TABLE ComputerID (val TEXT)"},
        {"CreateOwner", compat::kCreateOwner, "CREATE TABLE Owner (val TEXT)"},
        {"InsertVersion", compat::kInsertVersion, "INSERT INTO DBVersion (val) VALUES (1)"},
        {"InsertComputerID", compat::kInsertComputerID, "INSERT INTO ComputerID (val) VALUES (?)"},
        {"InsertOwner", compat::kInsertOwner, "INSERT INTO Owner (val) VALUES (?)"},
        {"ClaimComputerID", compat::kClaimComputerID, "UPDATE ComputerID SET val=?"},
        {"ClaimOwner", compat::kClaimOwner, "UPDATE Owner SET val=?"},
        {"CreateEntry", compat::CreateEntry(),
         "CREATE TABLE Entry ("
         "\t\t\t\t\t\t\t  id INTEGER PRIMARY KEY AUTOINCREMENT,"
         "\t\t\t\t\t\t\t  Content BLOB,"
         "\t\t\t\t\t\t\t  ContentDigitalSignature BLOB,"
         "\t\t\t\t\t\t\t  Published INTEGER,"
         "\t\t\t\t\t\t\t  Created DATETIME,"
         "\t\t\t\t\t\t\t  Modified DATETIME,"
         "\t\t\t\t\t\t\t  Name TEXT,"
         "\t\t\t\t\t\t\t  Action TEXT,"
         "\t\t\t\t\t\t\t  OtherDigitalSignature BLOB"
         "\t\t\t\t\t\t\t  )"},
        {"CreateLog", compat::CreateLog(),
         "CREATE TABLE Log ("
         "\t\t\t\t\t\t\t  id INTEGER PRIMARY KEY AUTOINCREMENT,"
         "\t\t\t\t\t\t\t  Created DATETIME,"
         "\t\t\t\t\t\t\t  Name TEXT,"
         "\t\t\t\t\t\t\t  EventType INT,"
         "\t\t\t\t\t\t\t  EventDetail TEXT,"
         "\t\t\t\t\t\t\t  DigitalSignature BLOB"
         "\t\t\t\t\t\t\t  )"},
        {"InsertBlankEntry", compat::InsertBlankEntry(),
         "INSERT INTO Entry (Content, ContentDigitalSignature, Published, Created, Modified, Name, "
         "Action, OtherDigitalSignature) \t\t\t\t\t\t\t\t\t\t   VALUES (?, ?, ?, ?, ?, ?, ?, ?)"},
        {"UpdateSaved", compat::UpdateSaved(),
         "UPDATE Entry SET \t\t\t\t\t\t\t\t\t\t\t"
         "Content=?, \t\t\t\t\t\t\t\t\t\t\t"
         "ContentDigitalSignature=?, \t\t\t\t\t\t\t\t\t\t\t"
         "Published=?, \t\t\t\t\t\t\t\t\t\t\t"
         "Created=?, \t\t\t\t\t\t\t\t\t\t\t"
         "Modified=?, \t\t\t\t\t\t\t\t\t\t\t"
         "Name=?, \t\t\t\t\t\t\t\t\t\t\t"
         "Action=?, \t\t\t\t\t\t\t\t\t\t\t"
         "OtherDigitalSignature=? \t\t\t\t\t\t\t\t\t\t\t"
         "WHERE id=?"},
        {"UpdatePublished", compat::UpdatePublished(),
         "UPDATE Entry SET \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
         "Published=?, \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
         "Created=?, \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
         "Modified=?, \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
         "Name=?, \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
         "Action=?, \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
         "OtherDigitalSignature=? \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
         "WHERE id=?"},
        {"InsertEvent", compat::InsertEvent("audit"),
         "INSERT INTO audit.Log \t\t\t\t\t\t\t\t\t\t   "
         "(EventType, EventDetail, Name, Created, DigitalSignature)  \t\t\t\t\t\t\t\t\t\t   "
         "VALUES(?, ?, ?, ?, ?)"},
        {"ComputerID", Utf8(compat::kComputerID), "compid"},
        {"ActionCreated", Utf8(compat::kActionCreated), "Created"},
        {"ActionModified", Utf8(compat::kActionModified), "Modified"},
        {"ActionPublished", Utf8(compat::kActionPublished), "Published"},
        {"ActionImported", Utf8(compat::kActionImported), "Imported"},
        {"AuditLogCreated", Utf8(compat::kAuditLogCreated), "Audit log created"},
        {"CreatedRecordEvent", Utf8(compat::CreatedRecordEvent(record)),
         "Created record file: /data/a.nvk"},
        {"CreatedBlankEvent", Utf8(compat::CreatedBlankEvent(record)),
         "Created blank unpublished record in: /data/a.nvk"},
        {"SavedEvent", Utf8(compat::SavedEvent(record)),
         "Updated unplublished record in: /data/a.nvk"},
        {"PublishedEvent", Utf8(compat::PublishedEvent(record)),
         "Published record in: /data/a.nvk"},
        {"ExportedEvent", Utf8(compat::ExportedEvent(record, L"/out/b.nvk")),
         "Exported record file /data/a.nvk to /out/b.nvk"},
        {"ImportedEvent", Utf8(compat::ImportedEvent(L"compid", L"/in/c.nvk", record)),
         "Imported Norvak file from computer compid and file /in/c.nvk to /data/a.nvk"},
        {"ImportedForeignEvent", Utf8(compat::ImportedForeignEvent(L"/in/d.txt", record)),
         "Imported NON-Norvak file from /in/d.txt to /data/a.nvk"},
        {"SealedEvent", Utf8(compat::SealedEvent(L"2", record, L"approved", L"alice")),
         "Sealed version 2 of: /data/a.nvk as approved by alice"},
    };
    // EXPECT rather than ASSERT, so every mismatching text is reported in one run, each labelled
    // by its name.
    for (const PinnedText& text : pinned) {
        // On failure gtest prints both strings, so the changed byte can be found by comparing
        // them.
        EXPECT_EQ(text.written, text.expected) << text.name;
    }
}

}  // namespace
}  // namespace Norvak
