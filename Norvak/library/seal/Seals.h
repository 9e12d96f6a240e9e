#pragma once

#include <SQLiteCpp/Database.h>
#include <norvak/Seal.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "identity/AllowedSigners.h"
#include "seal/SealStore.h"
#include "seal/Statement.h"

// Making a seal's statement from a record file, and checking every seal of
// one against the file as it is. Both read within the caller's transaction
// and throw SQLite::Exception when a read fails.
namespace Norvak::seals {

// The statement sealing the published version `entryId` (the newest when
// 0) of the file as it is now, its words and time left for the caller:
// the record's identity (made, with the seal tables, when the file has
// none), the version's row, the running digest after it and the digest of
// the file's last seal. None when no published version has that id; then
// nothing is written. Needs a write transaction.
std::optional<Statement> StatementFor(SQLite::Database& database, std::int64_t entryId);

// `seal` as the public API gives it: its words from its statement, or none
// when that does not read as a seal's.
SealInfo InfoOf(const StoredSeal& seal);

// Every seal of the file, by id, checked (Record::CheckSeals tells how);
// `trust` null when no list was given. One pass over the published versions.
std::vector<SealCheck> CheckAll(SQLite::Database& database, const identity::AllowedSigners* trust);

}  // namespace Norvak::seals
