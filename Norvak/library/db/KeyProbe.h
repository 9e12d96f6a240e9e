#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <string>

#include "db/Steps.h"
#include "storage/Database.h"

// Telling which key a file from elsewhere reads under, without changing it.
namespace Norvak {

// Opens the file at `path` read-only under `key`: reading it never changes
// it, and a journal a killed writer left beside it makes the first read
// fail rather than be rolled back. Fails with `Code` as OpenAt does (no
// database key set, or the file cannot be opened).
template <int Code>
SQLite::Database OpenSource(const std::string& path, const std::wstring& key) {
    return OpenAt<Code>(path, key, storage::Access::ReadOnly);
}

// True when the open database reads as a database under its key. Only
// "not a database" (a wrong key, or not a database at all) means no; any
// other failure is the step's, `Code`.
template <int Code>
bool ReadsAsDatabase(SQLite::Database& database) {
    return AtStep<Code>([&] {
        try {
            database.tableExists("DBVersion");
            return true;
        } catch (const SQLite::Exception& failure) {
            if ((failure.getErrorCode() & 0xff) == SQLITE_NOTADB) {
                return false;
            }
            throw;
        }
    });
}

}  // namespace Norvak
