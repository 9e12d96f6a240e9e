#pragma once

#include <SQLiteCpp/Database.h>

#include <cstddef>
#include <string>
#include <system_error>

// Opening and re-keying the library's databases.
namespace Norvak::storage {

// How OpenDatabase opens a file.
enum class Access {
    ReadWriteCreate,  // read-write, created when missing
    ReadWrite,        // read-write, existing files only: a missing file fails to
                      // open and none is made; a hot journal is rolled back
    ReadOnly,         // read only; a missing file fails to open and none is made
};

// Opens the database at `path` as `access` says (an empty path is refused:
// SQLite would open a private temporary database), with a 60000 ms busy
// timeout, encrypted under `key`; an empty key opens a plain file. The path
// is never read as a URI nor as a name SQLite keeps for itself (":memory:"
// is the file of that name); one whose last part is a symbolic link, or
// that is no regular file (a pipe, a device), is refused (SQLITE_CANTOPEN),
// and so is a journal beside it that another user put there, with EPERM as
// its reason (SystemReason, CipherVfs.h). The schema is not trusted: its triggers and views call
// no functions with side effects, and it cannot be written to directly.
// Opening does not read the file: a wrong key shows as SQLITE_NOTADB at the
// first statement. Throws SQLite::Exception.
SQLite::Database OpenDatabase(const std::wstring& path, const std::wstring& key,
                              Access access = Access::ReadWriteCreate);
SQLite::Database OpenDatabase(const std::string& path, const std::wstring& key, Access access);

// True when SQLite can name the file at `path` and the files it keeps beside
// it: its full path fits within the system's limit with room for theirs.
// When it cannot, `reason` is the system's reason when it gave one (a
// folder in the path is a file), and empty otherwise.
bool CanOpen(const std::string& path, std::error_code& reason);

// Rolls back the transaction that a killed writer left in a hot journal
// beside the database at `path`, read under `key`, so that a file renamed
// over this one cannot have another file's pages undone into it. Does
// nothing when no journal is there, or only a cold one (MayBeHotJournal,
// JournalCheck.h), which it leaves. Throws SQLite::Exception when a hot
// journal stays there (the database does not read under `key`, or it is
// busy) or is refused as damaged (RefusedJournal, CipherVfs.h).
void RollBackInterrupted(const std::string& path, const std::wstring& key);

// Attaches the existing database file at `path`, encrypted under `key`, to
// `database` as `schema`, and reads its schema. Throws SQLite::Exception.
void AttachDatabase(SQLite::Database& database, const std::string& path, const std::wstring& key,
                    const char* schema);

// Reads the schema of the main database, so that a wrong key or a file that
// is not a database shows here. Throws SQLite::Exception.
void ReadSchema(SQLite::Database& database);

// True when the main database file of `database` is no longer the file at
// its path (it was renamed over or removed since it was opened).
bool HasMoved(SQLite::Database& database);

// For a file that nobody opens until it is synced once and renamed into
// place (AtomicFile.h): its commits skip their own syncs. Does not read the
// file. Throws SQLite::Exception.
void SyncOnlyWhenPlaced(SQLite::Database& database);

// Writes a copy of the main database of `source` into the empty file
// `target`, encrypted under `targetKey`. The copy is read inside one read
// transaction, so a concurrent writer can never tear it, and it holds live
// pages only. Nothing is synced. Throws SQLite::Exception.
void CopyLivePages(SQLite::Database& source, const std::string& target,
                   const std::wstring& targetKey);

// The largest blob SQLite stores in one row beside a few small columns.
std::size_t LargestBlob();

// Rewrites every page of the open database under `newKey` (empty: plain).
// The new file is written beside the old one, synced and renamed over it, so
// a crash leaves either the old or the new file. `database` is reopened on
// the new file. Throws SQLite::Exception; the old file stays on failure.
void Rekey(SQLite::Database& database, const std::wstring& newKey);

}  // namespace Norvak::storage
