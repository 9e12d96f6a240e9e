#pragma once

#include <string>

// The texts that record files and audit logs are made of and written with.
//
// Every text here is written byte for byte as existing installations write
// it, and must not be tidied: SQLite keeps each table's defining text as it
// was given, entry actions go into each entry's digest, event details into
// the signed events of the audit log, and the statements keep the tabs and
// blanks of those installations' own. The odd spacing and the misspelling
// "unplublished" are part of that. CompatibilityTest pins each one.
namespace Norvak::compat {

inline constexpr const char* kCreateDBVersion = "CREATE TABLE DBVersion (val INTEGER)";
inline constexpr const char* kCreateComputerID = "CREATE TABLE ComputerID (val TEXT)";
inline constexpr const char* kCreateOwner = "CREATE TABLE Owner (val TEXT)";
inline constexpr const char* kInsertVersion = "INSERT INTO DBVersion (val) VALUES (1)";
inline constexpr const char* kInsertComputerID = "INSERT INTO ComputerID (val) VALUES (?)";
inline constexpr const char* kInsertOwner = "INSERT INTO Owner (val) VALUES (?)";
inline constexpr const char* kClaimComputerID = "UPDATE ComputerID SET val=?";
inline constexpr const char* kClaimOwner = "UPDATE Owner SET val=?";

// The tables of entries and of events.
const std::string& CreateEntry();
const std::string& CreateLog();

// Statements on entries (blank, saved, published) and events (into the log
// attached as `schema`), with their parameters in the order of their
// columns.
const std::string& InsertBlankEntry();
const std::string& UpdateSaved();
const std::string& UpdatePublished();
std::string InsertEvent(const char* schema);

// The computer identifier every installation gives.
inline constexpr const wchar_t* kComputerID = L"compid";

// The actions of entries: made blank, saved (unless the caller names its
// own), published, imported from a file of another kind.
inline constexpr const wchar_t* kActionCreated = L"Created";
inline constexpr const wchar_t* kActionModified = L"Modified";
inline constexpr const wchar_t* kActionPublished = L"Published";
inline constexpr const wchar_t* kActionImported = L"Imported";

// The details of the events the library writes. Each throws only
// std::bad_alloc.
inline constexpr const wchar_t* kAuditLogCreated = L"Audit log created";
std::wstring CreatedRecordEvent(const std::wstring& record);
std::wstring CreatedBlankEvent(const std::wstring& record);
std::wstring SavedEvent(const std::wstring& record);
std::wstring PublishedEvent(const std::wstring& record);
std::wstring ExportedEvent(const std::wstring& record, const std::wstring& destination);
// A record file (or export) of `computer`, at `source`, imported into `record`.
std::wstring ImportedEvent(const std::wstring& computer, const std::wstring& source,
                           const std::wstring& record);
// A file of another kind at `source` imported into `record`.
std::wstring ImportedForeignEvent(const std::wstring& source, const std::wstring& record);
// Published version `version` (its id, in decimal) of `record` sealed with
// `meaning` by `principal`.
std::wstring SealedEvent(const std::wstring& version, const std::wstring& record,
                         const std::wstring& meaning, const std::wstring& principal);

}  // namespace Norvak::compat
