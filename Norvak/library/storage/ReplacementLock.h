#pragma once

#include <SQLiteCpp/Database.h>

#include <optional>
#include <string>
#include <system_error>

namespace Norvak::storage {

// The write lock of the database at a path, held while a finished file is
// renamed over it, so that replacing a database is one step to its
// writers: none is inside a transaction on the old file when it goes (one
// that waited for the lock finds the file moved when it has it, see
// HasMoved), and no journal of the old file is left beside the new one.
//
// Taking the lock is BEGIN IMMEDIATE on a connection of its own, which
// rolls back a hot journal beside the file under that lock first. A file
// that is not a database under the key (it does not read under it, or is
// damaged), that the caller may not write, or that is not there is one none
// of the library's writers can be writing: no lock is taken then, and the
// file is replaced as it is, unless a journal that SQLite could roll back
// (not empty, its header not zeroed) lies beside it, which a rename would
// hand to the new file.
//
// One thread uses an instance.
class ReplacementLock {
  public:
    // Takes the lock of the database at `destination`, read under `key`
    // (empty: a plain file), waiting up to the busy timeout
    // (OpenDatabase); a file that another replacement moved away meanwhile
    // is let go, and the file now at `destination` opened and locked again,
    // a few times. Throws SQLite::Exception when the lock is not had
    // (SQLITE_BUSY: another writer held it all the while, or the file was
    // replaced at each try) or fails, or when a file taken without a lock
    // has such a journal beside it (the failure met taking the lock).
    ReplacementLock(const std::string& destination, const std::wstring& key);

    // The lock of the database open as `database` (its main file), which
    // must outlive this. Throws SQLite::Exception as the constructor above,
    // and SQLITE_BUSY when the file was replaced before the lock was had.
    explicit ReplacementLock(SQLite::Database& database);

    // Lets go of the lock; the file it was taken on is left as it is.
    ~ReplacementLock();

    ReplacementLock(const ReplacementLock&) = delete;
    ReplacementLock& operator=(const ReplacementLock&) = delete;

    // Moves the finished file `replacement` over the destination as
    // PutInPlace (AtomicFile.h) does, holding the destination folder's
    // FolderLock (platform/FolderLock.h) for the rename, and then lets go
    // of the lock, also when that fails. Returns the system's reason when a
    // step fails (std::errc::resource_unavailable_try_again: the folder's
    // lock was not had within the busy timeout), the replacement then
    // removed; success otherwise. Called once.
    std::error_code Place(const std::string& replacement);

  private:
    void Release() noexcept;

    std::string destination_;
    std::optional<SQLite::Database> own_;
    SQLite::Database* locked_ = nullptr;  // null: no lock is held
};

}  // namespace Norvak::storage
