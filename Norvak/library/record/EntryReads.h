#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <norvak/History.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/ContentStream.h"

// Reading a record file's entries with both digests recomputed: what every
// check of a record file (Verify, History, survey of a file from
// elsewhere) sees.
namespace Norvak::entries {

// The query whose rows Checked reads, to be followed by a WHERE or ORDER BY.
inline constexpr const char* kCheckedColumns =
    "SELECT id, Published, Created, Modified, Name, Action, ContentDigitalSignature, "
    "OtherDigitalSignature FROM Entry";

// The entry the query (kCheckedColumns) stands on, its content hashed as it
// is read in pieces, each handed to `each` when given. Throws
// SQLite::Exception, and what `each` throws.
EntryInfo Checked(SQLite::Database& database, const SQLite::Statement& row,
                  const ContentStream::PieceSink& each = {});

// Every entry of the record file open as `database`, by id, the pieces of
// their contents handed to `each` when given. Throws SQLite::Exception, and
// what `each` throws.
std::vector<EntryInfo> ReadAll(SQLite::Database& database,
                               const ContentStream::PieceSink& each = {});

// The bytes of every entry's content together: what Checked hashes over all
// entries. Reads no content. Throws SQLite::Exception.
std::uint64_t ContentBytes(SQLite::Database& database);

}  // namespace Norvak::entries
