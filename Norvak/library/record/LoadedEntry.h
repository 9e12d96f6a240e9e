#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <norvak/Keys.h>

#include <string>
#include <utility>

#include "db/Steps.h"

// Finding the entry whose content a load reads.
namespace Norvak {

// Content is read through ContentStream, never as a query column, so that
// SQLite does not hold a whole copy of it.
inline constexpr const char* kLoadPublished =
    "SELECT id, ContentDigitalSignature from Entry WHERE Published=1 ORDER BY id";
inline constexpr const char* kLoadUnpublished =
    "SELECT id, ContentDigitalSignature from Entry WHERE Published=0 ORDER BY id";
inline constexpr const char* kLoadEntry =
    "SELECT id, ContentDigitalSignature from Entry WHERE id=?";

// Opens the record file at `path` and returns `take(database, query)`, the
// query (id, ContentDigitalSignature) standing on the unpublished entry, or
// on the earliest published version when `published`, in a read
// transaction begun when the file's structure was found sound. Fails with
// step::kLoadOpen, kLoadDamaged, kLoadPublishedQuery or kLoadWorkingQuery,
// kLoadNoEntry.
template <typename Take>
decltype(auto) OnLoadedEntry(const std::wstring& path, bool published, Take&& take) {
    SQLite::Database database = OpenAt<step::kLoadOpen>(path, GetKey());
    const SQLite::Transaction reading = published ? ReadAt<step::kLoadPublishedQuery>(database)
                                                  : ReadAt<step::kLoadWorkingQuery>(database);
    published ? CheckStructureAt<step::kLoadPublishedQuery, step::kLoadDamaged>(database)
              : CheckStructureAt<step::kLoadWorkingQuery, step::kLoadDamaged>(database);
    SQLite::Statement query = published
                                  ? QueryAt<step::kLoadPublishedQuery>(database, kLoadPublished)
                                  : QueryAt<step::kLoadWorkingQuery>(database, kLoadUnpublished);
    if (!query.hasRow()) {
        FailAt<step::kLoadNoEntry>();
    }
    return std::forward<Take>(take)(database, query);
}

// The same for the entry with id `id`: step::kLoadEntryOpen,
// kLoadEntryDamaged, kLoadEntryQuery, kLoadEntryNoEntry.
template <typename Take>
decltype(auto) OnEntry(const std::wstring& path, int id, Take&& take) {
    SQLite::Database database = OpenAt<step::kLoadEntryOpen>(path, GetKey());
    const SQLite::Transaction reading = ReadAt<step::kLoadEntryQuery>(database);
    CheckStructureAt<step::kLoadEntryQuery, step::kLoadEntryDamaged>(database);
    SQLite::Statement query = PrepareAt<step::kLoadEntryQuery>(database, kLoadEntry);
    query.bind(1, id);
    if (!AtStep<step::kLoadEntryQuery>([&] { return query.executeStep(); })) {
        FailAt<step::kLoadEntryNoEntry>();
    }
    return std::forward<Take>(take)(database, query);
}

}  // namespace Norvak
