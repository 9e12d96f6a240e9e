#include "storage/Database.h"

#include <SQLiteCpp/Backup.h>
#include <cryptopp/misc.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include "platform/Files.h"
#include "platform/Text.h"
#include "storage/AtomicFile.h"
#include "storage/CipherVfs.h"

namespace Norvak::storage {
namespace {

constexpr int kBusyTimeoutMs = 60000;

// The derived key, wiped when it goes out of scope.
class DerivedKey {
  public:
    explicit DerivedKey(const std::wstring& key) {
        if (!key.empty()) {
            std::string password = platform::ToUtf8(key);
            key_ = DeriveKey(password);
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

SQLite::Database Open(const std::string& path, const std::wstring& key,
                      Access access = Access::ReadWriteCreate) {
    DerivedKey derived(key);
    ScopedDatabaseKey scope(derived.get());
    int flags = SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE;
    if (access == Access::ReadWrite) {
        flags = SQLite::OPEN_READWRITE;
    } else if (access == Access::ReadOnly) {
        flags = SQLite::OPEN_READONLY;
    }
    SQLite::Database database(path, flags, kBusyTimeoutMs, CipherVfsName());
    // Keeps temporary tables and statement journals off the disk, where they
    // would be in the clear.
    database.exec("PRAGMA temp_store = MEMORY");
    // Pages freed by a replaced value stay encrypted where they are instead
    // of being journaled and overwritten with zeros, which would triple the
    // I/O of every large save. Neither pragma reads the file.
    database.exec("PRAGMA secure_delete = OFF");
    return database;
}

// Removes a file on scope exit unless told to keep it.
class FileRemover {
  public:
    explicit FileRemover(std::string path) : path_(std::move(path)) {}
    ~FileRemover() {
        if (!path_.empty()) {
            platform::RemoveFile(path_);
        }
    }
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;
    void Keep() { path_.clear(); }

  private:
    std::string path_;
};

}  // namespace

SQLite::Database OpenDatabase(const std::wstring& path, const std::wstring& key, Access access) {
    return Open(platform::ToUtf8(path), key, access);
}

void RollBackInterrupted(const std::wstring& path, const std::wstring& key) {
    const std::string file = platform::ToUtf8(path);
    if (!platform::FileExists(file + "-journal")) {
        return;
    }
    // The first read of a database rolls back a hot journal.
    Open(file, key).exec("SELECT count(*) FROM sqlite_master");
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
    auto temporary = platform::MakeUniqueFile(platform::FolderOf(path), ".norvak-");
    if (!temporary) {
        throw SQLite::Exception("cannot create a file beside the database", SQLITE_CANTOPEN);
    }
    FileRemover remover(*temporary);
    {
        SQLite::Database target = Open(*temporary, newKey);
        SQLite::Backup backup(target, database);
        backup.executeStep();
    }
    platform::CopyPermissions(path, *temporary);
    if (!CommitReplacement(*temporary, path)) {
        throw SQLite::Exception("cannot replace the database file", SQLITE_IOERR);
    }
    remover.Keep();
    database = Open(path, newKey);
}

}  // namespace Norvak::storage
