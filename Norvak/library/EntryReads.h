#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <norvak/History.h>

#include <string>
#include <vector>

// Reading a record file's entries with both digests recomputed: what every
// check of a record file (Verify, History, survey of a file from
// elsewhere) sees.
namespace Norvak::entries {

// The query whose rows Checked reads, to be followed by a WHERE or ORDER BY.
inline constexpr const char* kCheckedColumns =
    "SELECT id, Published, Created, Modified, Name, Action, ContentDigitalSignature, "
    "OtherDigitalSignature FROM Entry";

// The entry the query (kCheckedColumns) stands on, its content hashed as it
// is read in pieces. Throws SQLite::Exception.
EntryInfo Checked(SQLite::Database& database, const SQLite::Statement& row);

// Every entry of the record file open as `database`, by id. Throws
// SQLite::Exception.
std::vector<EntryInfo> ReadAll(SQLite::Database& database);

}  // namespace Norvak::entries
