#pragma once

#include <SQLiteCpp/Database.h>

#include <cstddef>
#include <string>

// Opening and re-keying the library's databases.
namespace Norvak::storage {

// How OpenDatabase opens a file.
enum class Access {
    ReadWriteCreate,  // read-write, created when missing
    ReadWrite,        // read-write, existing files only: a missing file fails to
                      // open and none is made; a hot journal is rolled back
    ReadOnly,         // read only; a missing file fails to open and none is made
};

// Opens the database at `path` as `access` says, with a 60000 ms busy
// timeout, encrypted under `key`; an empty key opens a plain file. Opening
// does not read the file: a wrong key shows as SQLITE_NOTADB at the first
// statement. Throws SQLite::Exception.
SQLite::Database OpenDatabase(const std::wstring& path, const std::wstring& key,
                              Access access = Access::ReadWriteCreate);

// Rolls back the transaction that a crash left unfinished in a hot journal
// beside the database at `path`, read under `key`, so that the file alone
// holds the whole database and may be copied or replaced byte for byte: a
// copy would otherwise take half-written pages without the journal that
// undoes them, and a file renamed over this one would have them undone into
// it. Does nothing when no journal is there. Throws SQLite::Exception when a
// journal is there and the database cannot be read under `key`.
void RollBackInterrupted(const std::wstring& path, const std::wstring& key);

// The largest blob SQLite stores in one row beside a few small columns.
std::size_t LargestBlob();

// Rewrites every page of the open database under `newKey` (empty: plain).
// The new file is written beside the old one, synced and renamed over it, so
// a crash leaves either the old or the new file. `database` is reopened on
// the new file. Throws SQLite::Exception; the old file stays on failure.
void Rekey(SQLite::Database& database, const std::wstring& newKey);

}  // namespace Norvak::storage
