#include "storage/Database.h"

#include <SQLiteCpp/Statement.h>
#include <cryptopp/misc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "platform/Text.h"
#include "storage/vfs/CipherVfs.h"
#include "storage/ReplacementLock.h"

namespace Norvak::storage {
namespace {

// The derived key, wiped when it goes out of scope.
class DerivedKey {
  public:
    explicit DerivedKey(const std::wstring& key) {
        if (!key.empty()) {
            std::string password = platform::ToUtf8(key);
            Block derived = DeriveKey(password);
            key_ = derived;
            CryptoPP::SecureWipeBuffer(derived.data(), derived.size());
            CryptoPP::SecureWipeBuffer(password.data(), password.size());
        }
    }
    ~DerivedKey() {
        if (key_) {
            CryptoPP::SecureWipeBuffer(key_->data(), key_->size());
        }
    }
    DerivedKey(const DerivedKey&) = delete;
    DerivedKey& operator=(const DerivedKey&) = delete;

    const Block* get() const { return key_ ? &*key_ : nullptr; }

  private:
    std::optional<Block> key_;
};

// The system's SQLite reads a name that begins with "file:" as a URI, which
// can name another VFS and so skip the cipher, or set other parameters, and
// takes ":memory:" for a private in-memory database. A path is only ever a
// path: "./file:..." and "./:memory:" name the same files.
std::string NotAUri(const std::string& path) {
    return path.rfind("file:", 0) == 0 || path == ":memory:" ? "./" + path : path;
}

SQLite::Database Open(const std::string& path, const std::wstring& key, Access access) {
    if (path.empty()) {
        throw SQLite::Exception("no file named", SQLITE_CANTOPEN);
    }
    DerivedKey derived(key);
    ScopedDatabaseKey scope(derived.get());
    int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
    if (access == Access::ReadWrite) {
        flags = SQLite::OPEN_READWRITE;
    } else if (access == Access::ReadOnly) {
        flags = SQLite::OPEN_READONLY;
    }
    SQLite::Database database(NotAUri(path), flags, static_cast<int>(kBusyTimeout.count()),
                              CipherVfsName());
    // A file from elsewhere may carry triggers and views: they may call only
    // functions without side effects, and the schema cannot be written to
    // directly.
    database.exec("PRAGMA trusted_schema = OFF");
    if (sqlite3_db_config(database.getHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) !=
        SQLITE_OK) {
        throw SQLite::Exception("defensive mode is not to be had", SQLITE_ERROR);
    }
    // Keeps temporary tables and statement journals off the disk, where they
    // would be in the clear.
    database.exec("PRAGMA temp_store = MEMORY");
    // Pages freed by a replaced value stay encrypted where they are instead
    // of being journaled and overwritten with zeros, which would triple the
    // I/O of every large save. Neither pragma reads the file.
    database.exec("PRAGMA secure_delete = OFF");
    return database;
}

}  // namespace

SQLite::Database OpenDatabase(const std::wstring& path, const std::wstring& key, Access access) {
    return Open(platform::ToUtf8(path), key, access);
}

SQLite::Database OpenDatabase(const std::string& path, const std::wstring& key, Access access) {
    return Open(path, key, access);
}

bool CanOpen(const std::string& path, std::error_code& reason) {
    // Room for the longest name SQLite derives from a database's: a
    // super-journal's, 12 bytes longer.
    constexpr std::size_t kSuperJournalSuffix = 12;
    sqlite3_vfs* vfs = sqlite3_vfs_find(CipherVfsName());
    std::vector<char> full(static_cast<std::size_t>(vfs->mxPathname) + 1);
    ForgetSystemFailure();
    // A link among the folders above is resolved, and fine.
    const int rc = vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data());
    reason = SystemReason(rc);
    return (rc == SQLITE_OK || rc == SQLITE_OK_SYMLINK) &&
           std::strlen(full.data()) + kSuperJournalSuffix <=
               static_cast<std::size_t>(vfs->mxPathname);
}

void AttachDatabase(SQLite::Database& database, const std::string& path, const std::wstring& key,
                    const char* schema) {
    DerivedKey derived(key);
    ScopedDatabaseKey scope(derived.get());
    SQLite::Statement attach(database, std::string("ATTACH DATABASE ? AS ") + schema);
    attach.bind(1, NotAUri(path));
    attach.exec();
}

void ReadSchema(SQLite::Database& database) {
    database.exec("SELECT count(*) FROM sqlite_master");
}

bool HasMoved(SQLite::Database& database) {
    int moved = 0;
    return sqlite3_file_control(database.getHandle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) ==
               SQLITE_OK &&
           moved != 0;
}

std::error_code WhyReadOnly(SQLite::Database& database, const char* schema) {
    if (sqlite3_db_readonly(database.getHandle(), schema) != 1) {
        return {};
    }
    // SQLite opened the file read only because it could not open it for
    // writing; access() asks again and keeps the system's reason.
    const char* file = sqlite3_db_filename(database.getHandle(), schema);
    if (file == nullptr || ::access(file, W_OK) == 0) {
        return std::make_error_code(std::errc::permission_denied);
    }
    return {errno, std::generic_category()};
}

void SyncOnlyWhenPlaced(SQLite::Database& database) {
    database.exec("PRAGMA main.synchronous = OFF");
}

namespace {

// VACUUM INTO syncs its target as the source's setting says; for the time
// of the copy that setting is off, as the target is synced when placed.
class NoSyncsWhileCopying {
  public:
    explicit NoSyncsWhileCopying(SQLite::Database& source)
        : source_(source), setting_(source.execAndGet("PRAGMA main.synchronous").getInt()) {
        SyncOnlyWhenPlaced(source_);
    }
    ~NoSyncsWhileCopying() {
        const std::string restore = "PRAGMA main.synchronous = " + std::to_string(setting_);
        sqlite3_exec(source_.getHandle(), restore.c_str(), nullptr, nullptr, nullptr);
    }
    NoSyncsWhileCopying(const NoSyncsWhileCopying&) = delete;
    NoSyncsWhileCopying& operator=(const NoSyncsWhileCopying&) = delete;

  private:
    SQLite::Database& source_;
    int setting_;
};

}  // namespace

void CopyLivePages(SQLite::Database& source, const std::string& target,
                   const std::wstring& targetKey) {
    // VACUUM INTO opens the target through the cipher VFS while this
    // statement runs; the key in scope is the one the target gets.
    DerivedKey derived(targetKey);
    ScopedDatabaseKey scope(derived.get());
    // The target takes this setting when VACUUM attaches it: its pages are
    // built zeroed where unused, so no bytes of what the source once held
    // beside its live rows come along.
    source.exec("PRAGMA main.secure_delete = ON");
    NoSyncsWhileCopying noSyncs(source);
    SQLite::Statement vacuum(source, "VACUUM INTO ?");
    vacuum.bind(1, NotAUri(target));
    vacuum.exec();
}

std::size_t LargestBlob() {
    // Room for the row's other columns and its record header.
    constexpr int kRowOverhead = 64 * 1024;
    static const std::size_t largest = [] {
        sqlite3* connection = nullptr;
        int limit = 0;
        if (sqlite3_open(":memory:", &connection) == SQLITE_OK) {
            limit = sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, -1);
        }
        sqlite3_close(connection);
        return static_cast<std::size_t>(std::max(limit - kRowOverhead, 0));
    }();
    return largest;
}

void Rekey(SQLite::Database& database, const std::wstring& newKey) {
    const std::string path = database.getFilename();
    platform::TemporaryFile temporary(path);
    if (temporary.error()) {
        throw SQLite::Exception(
            "cannot create a file beside the database: " + temporary.error().message(),
            SQLITE_CANTOPEN);
    }
    CopyLivePages(database, temporary.path(), newKey);
    if (const std::error_code error = ReplacementLock(database).Place(temporary.path())) {
        throw SQLite::Exception("cannot replace the database file: " + error.message(),
                                SQLITE_IOERR);
    }
    temporary.Keep();
    database = Open(path, newKey, Access::ReadWrite);
}

}  // namespace Norvak::storage
