#include "storage/ReplacementLock.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Files.h"
#include "platform/files/FolderLock.h"
#include "storage/AtomicFile.h"
#include "storage/Database.h"
#include "storage/vfs/JournalCheck.h"

namespace Norvak::storage {
namespace {

// True when `failure`, met opening or locking the file at `path` under the
// key, says that it is no database one of the library's writers could be
// writing: it does not read under the key or is damaged, the caller may not
// write it, or it is not there. Anything else (a lock not had, a journal
// that could not be opened while another process removed it, an I/O error)
// leaves the question open, and fails.
bool NoWriterCanHold(const SQLite::Exception& failure, const std::string& path) {
    switch (failure.getErrorCode() & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return true;
        case SQLITE_READONLY:
            return ::access(path.c_str(), W_OK) != 0;
        case SQLITE_CANTOPEN:
            return !platform::FileExists(path);
        default:
            return false;
    }
}

}  // namespace

ReplacementLock::ReplacementLock(const std::string& destination, const std::wstring& key)
    : destination_(destination) {
    // The lock of a file that another replacement moved away while this
    // waited for it keeps no writer of the file now at the path out: that
    // one is opened and locked again.
    constexpr int kAttempts = 10;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            own_.emplace(OpenDatabase(destination, key, Access::ReadWrite));
            own_->exec("BEGIN IMMEDIATE");
        } catch (const SQLite::Exception& failure) {
            own_.reset();
            // A journal the lock did not roll back would be taken for the
            // new file's after the rename.
            if (!NoWriterCanHold(failure, destination) || MayBeHotJournal(destination + "-journal")) {
                throw;
            }
            return;
        }
        locked_ = &*own_;
        if (!HasMoved(*own_)) {
            return;
        }
        Release();
    }
    throw SQLite::Exception("the file was replaced each time its lock was had", SQLITE_BUSY);
}

ReplacementLock::ReplacementLock(SQLite::Database& database)
    : destination_(database.getFilename()) {
    database.exec("BEGIN IMMEDIATE");
    locked_ = &database;
    if (HasMoved(database)) {
        Release();
        throw SQLite::Exception("the file was replaced while its lock was awaited", SQLITE_BUSY);
    }
}

ReplacementLock::~ReplacementLock() {
    Release();
}

std::error_code ReplacementLock::Place(const std::string& replacement) {
    std::error_code error;
    {
        // A new record file's maker checks its name and places its file
        // under this lock (Record::Create): no replacement lands between.
        const platform::FolderLock names(platform::FolderOf(destination_), kBusyTimeout);
        error = names.error();
        if (error) {
            platform::RemoveFile(replacement);
        } else {
            error = PutInPlace(replacement, destination_);
        }
    }
    Release();
    return error;
}

void ReplacementLock::Release() noexcept {
    // Nothing was written under the lock: ending the transaction touches
    // no file, not even a journal, which by now may be the new file's.
    if (locked_ != nullptr && sqlite3_get_autocommit(locked_->getHandle()) == 0) {
        sqlite3_exec(locked_->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    locked_ = nullptr;
    own_.reset();
}

}  // namespace Norvak::storage
