#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "seal/Statement.h"

// The seal tables of a record file (db/Schema.h: RecordIdentity and Seal)
// and the published versions as seals see them. Every function works on the
// main database of a connection, within the caller's transaction, and
// throws SQLite::Exception when a statement fails.
namespace Norvak::seals {

// The record file's identity row.
struct RecordIdentity {
    std::string id;  // 16 random bytes
    // Where the running digest starts, and the first version it covers
    // after an import left out the versions before (0 when none was).
    Sha256 historyBase{};
    std::int64_t baseEntry = 0;
};

// One seal as stored.
struct StoredSeal {
    std::int64_t id = 0;
    std::int64_t entryId = 0;
    std::string statement;
    std::string signature;
};

// The identity of a sealed file; none for a file never sealed. A row of
// the wrong shape reads as an identity no statement names.
std::optional<RecordIdentity> ReadIdentity(SQLite::Database& database);

// The identity of the file, made with the seal tables when it has none (a
// new random id). Needs a write transaction.
RecordIdentity EnsureIdentity(SQLite::Database& database);

// Every seal, by id; none for a file never sealed.
std::vector<StoredSeal> ReadSeals(SQLite::Database& database);

// How many seals the file holds.
std::size_t CountSeals(SQLite::Database& database);

// Stores a seal; returns its id. Needs a write transaction and the tables.
std::int64_t InsertSeal(SQLite::Database& database, std::int64_t entryId,
                        const std::string& statement, const std::string& signature);

// A published version with the running digest after it.
struct SealedVersion {
    VersionRow row;
    Sha256 history{};
};

// Every published version (Published not 0) by id, read in one pass without
// content, each with the running digest from `identity`'s base.
std::map<std::int64_t, SealedVersion> ReadVersions(SQLite::Database& database,
                                                   const RecordIdentity& identity);

// Readies the copy an import keeps only the newest published version of:
// when it was sealed, its running digest is made to start, at that
// version, where the versions left out brought it. Needs a write
// transaction, before the versions are removed.
void StartHistoryAtNewest(SQLite::Database& copy);

// Makes the seal tables of the main database those of the database
// attached as `source`: copied when it has them, dropped when it has none.
// Needs a write transaction.
void TakeSeals(SQLite::Database& database, const char* source);

}  // namespace Norvak::seals
