#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>

#include "storage/vfs/CipherVfs.h"

// Counting what SQLite reads from or writes to a database file while a
// statement runs, as a measure of how far it is.
namespace Norvak::storage {

// While one lives, every read or write (`what`) that SQLite makes to the
// database file `schema` of `database` is told to `meter` (CipherVfs.h).
// Throws SQLite::Exception when that file is not one the cipher VFS opened.
class MeteredFile {
  public:
    MeteredFile(SQLite::Database& database, const char* schema, Metered what, FileMeter meter);
    ~MeteredFile();
    MeteredFile(const MeteredFile&) = delete;
    MeteredFile& operator=(const MeteredFile&) = delete;

  private:
    SQLite::Database& database_;
    const char* schema_;
    Metered what_;
    FileMeter meter_;
};

// The bytes of the pages of the main database of `database` that hold
// something (every page but the free ones): what a copy of its live pages
// reads, give or take the pages that are read twice or not at all. Throws
// SQLite::Exception.
std::uint64_t LiveBytes(SQLite::Database& database);

}  // namespace Norvak::storage
