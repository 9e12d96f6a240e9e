#pragma once

#include <initializer_list>
#include <string>

namespace SQLite {
class Database;
}

// The statement texts that define record files and the audit log. SQLite
// keeps a table's defining text verbatim, so these are part of the format.
namespace Norvak::schema {

inline constexpr const char* kCreateDBVersion = "CREATE TABLE DBVersion (val INTEGER)";
inline constexpr const char* kCreateComputerID = "CREATE TABLE ComputerID (val TEXT)";
inline constexpr const char* kCreateOwner = "CREATE TABLE Owner (val TEXT)";
inline constexpr const char* kInsertVersion = "INSERT INTO DBVersion (val) VALUES (1)";
inline constexpr const char* kInsertComputerID = "INSERT INTO ComputerID (val) VALUES (?)";
inline constexpr const char* kInsertOwner = "INSERT INTO Owner (val) VALUES (?)";
inline constexpr const char* kClaimComputerID = "UPDATE ComputerID SET val=?";
inline constexpr const char* kClaimOwner = "UPDATE Owner SET val=?";

// Set before the first table. The pointer map it keeps lets SQLite find the
// next page of a long content's overflow chain without reading (and
// decrypting) the page before it; the incremental mode never moves pages on
// its own, so the file grows and keeps its free pages as it would without.
// Any SQLite 3 reader opens such a file.
inline constexpr const char* kKeepPointerMap = "PRAGMA auto_vacuum = INCREMENTAL";

// Finds the unpublished entry and the published versions without reading
// every entry's content. A plain index: any SQLite 3 reader can open a file
// that has it.
inline constexpr const char* kCreatePublishedIndex =
    "CREATE INDEX IF NOT EXISTS EntryPublished ON Entry (Published)";

// "CREATE TABLE <name> (" then each column definition after seven tabs and
// two blanks, separated by commas, then seven tabs, two blanks and ")".
std::string TableDefinition(const char* name, std::initializer_list<const char*> columns);

const std::string& CreateEntry();
const std::string& CreateLog();

// True when the main database of `database` holds exactly what the
// statements above make of a record file: its four tables defined word for
// word, SQLite's sequence table and the published index (which files made
// before it was added lack). Anything else, such as a trigger, a view or
// another table, index or column, is not a record file's. Throws
// SQLite::Exception.
bool HasRecordSchema(SQLite::Database& database);

}  // namespace Norvak::schema
