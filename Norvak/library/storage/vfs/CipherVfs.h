#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "storage/vfs/PageCipher.h"

// A SQLite VFS over the system's default one that keeps database files and
// their rollback journals encrypted with the page cipher. It is registered
// under its own name and never becomes the default.
namespace Norvak::storage {

// The registered name of the cipher VFS; registers it on first use.
const char* CipherVfsName();

// Reads `amount` bytes at `offset` of the main database file open on
// `connection` (through the cipher VFS) as they lie on disk, encrypted pages
// left encrypted. It reads through the connection's own file handle: closing
// a second handle on the file would drop the locks this process holds on it.
// A read past the end fills the rest with zeros and gives
// SQLITE_IOERR_SHORT_READ. Returns SQLite's result code (SQLITE_MISUSE when
// the file is not one the cipher VFS opened).
int ReadAsStored(sqlite3* connection, void* buffer, int amount, sqlite3_int64 offset);

// Told of each read or write SQLite makes to a database file (MeterFile),
// with its number of bytes. For a read, false fails it (SQLITE_IOERR_READ),
// which stops the statement that made it. A write is never failed: a
// database file that a write failed on stays as SQLite left it, half
// written, until a hot journal is rolled back; the statement runs to its end
// and its caller stops after it. It must not throw.
using FileMeter = std::function<bool(std::uint64_t bytes)>;

// What a FileMeter is told of.
enum class Metered { Reads, Writes };

// Has every later read or write (`what`) that SQLite makes to the database
// file `schema` ("main" or an attached one's name) of `connection` told to
// `meter` (null: to none), which must outlive that. Writes are told as
// SQLite hands them over, before the cipher VFS holds or writes them. False
// when that file is not one the cipher VFS opened.
bool MeterFile(sqlite3* connection, const char* schema, Metered what, const FileMeter* meter);

// Why SQLite's file operations failed. For each thread the cipher VFS keeps
// the errno of the first of its file operations there that failed because a
// system call did (a missing folder, permission denied, a full disk), from
// the last ForgetSystemFailure on. Connections used by one thread at a time
// each see their own. Forgets the journal refused (RefusedJournal) as well.
void ForgetSystemFailure() noexcept;

// What is wrong with the hot journal that the cipher VFS last refused to
// play back on this thread since ForgetSystemFailure, naming it ("the
// journal /x/r.nvk-journal is damaged, ...: its header at byte 0 gives an
// initial database size of 0 pages, ..."); empty when it refused none.
// SQLite plays a hot journal back at the first read of its database; one
// that is not whole and consistent with the database (JournalCheck.h) is
// refused with SQLITE_IOERR_CORRUPTFS, and the database and the journal are
// left as they are.
const std::string& RefusedJournal() noexcept;

// The errno kept on this thread, as a std::error_code of
// std::generic_category(), when `result` (an extended SQLite result code)
// reports a failure to open, read, write or sync a file; EBUSY for a lock
// not had within the busy timeout (SQLITE_BUSY); ENOMEM for memory that ran
// out (SQLITE_NOMEM); empty for other results, and when no system call
// failed.
std::error_code SystemReason(int result) noexcept;

// The errno kept on this thread (0 for none), and keeping `error` on it in
// its place: work that another thread did for this one hands its reason
// over with these.
int KeptSystemFailure() noexcept;
void KeepSystemFailure(int error) noexcept;

// While one of these lives, a main database file that the cipher VFS opens
// on this thread is encrypted under `key` (nullptr: a plain file). The
// opened file keeps its own copy of the key.
class ScopedDatabaseKey {
  public:
    explicit ScopedDatabaseKey(const Block* key);
    ~ScopedDatabaseKey();
    ScopedDatabaseKey(const ScopedDatabaseKey&) = delete;
    ScopedDatabaseKey& operator=(const ScopedDatabaseKey&) = delete;

  private:
    const Block* previous_;
};

}  // namespace Norvak::storage
