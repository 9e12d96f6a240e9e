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

// The tables a record file gains at its first seal, and only then, so that
// a file never sealed keeps the schema it always had. Readers of the entry
// table never look at them.
//
// The record file's identity, one row: a random 128-bit id that every seal
// names, and where the running digest over its published versions starts
// (HistoryBase, 32 bytes) with the first version it covers (BaseEntry): 32
// zero bytes and 0 until an import leaves out the versions before the one it
// keeps.
inline constexpr const char* kCreateRecordIdentity =
    "CREATE TABLE RecordIdentity (Id BLOB NOT NULL, HistoryBase BLOB NOT NULL, "
    "BaseEntry INTEGER NOT NULL)";
// The seals, in the order made: the version sealed, the exact bytes signed
// and their armoured SSHSIG signature.
inline constexpr const char* kCreateSeals =
    "CREATE TABLE Seal (id INTEGER PRIMARY KEY, EntryId INTEGER NOT NULL, "
    "Statement BLOB NOT NULL, Signature TEXT NOT NULL)";

// True when the main database of `database` holds exactly what the
// statements of Compatibility.h and those above make of a record file: its
// four tables defined word for word, SQLite's sequence table and the
// published index (which files made before it was added lack), and, in a
// sealed file, both seal tables. Anything else, such as a trigger, a view
// or another table, index or column, or one seal table without the other,
// is not a record file's. Throws SQLite::Exception.
bool HasRecordSchema(SQLite::Database& database);

// True when the database attached as `schema` to `database` has the seal
// tables (it was sealed once). Throws SQLite::Exception.
bool HasSealTables(SQLite::Database& database, const char* schema = "main");

}  // namespace Norvak::schema
