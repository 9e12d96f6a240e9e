#pragma once

namespace SQLite {
class Database;
}

// What this library adds to the tables of a record file (Compatibility.h),
// and the check that a file holds a record file's schema.
namespace Norvak::schema {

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

// True when the main database of `database` holds exactly what the
// statements of Compatibility.h and those above make of a record file: its
// four tables defined word for word, SQLite's sequence table and the published index (which files
// made before it was added lack). Anything else, such as a trigger, a view or another table, index
// or column, is not a record file's. Throws SQLite::Exception.
bool HasRecordSchema(SQLite::Database& database);

}  // namespace Norvak::schema
