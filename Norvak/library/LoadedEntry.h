#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <norvak/Keys.h>

#include <string>
#include <utility>

#include "StepCode.h"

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
// 700 open, 705 damaged, 710 or 715 query, 720 no such entry.
template <typename Take>
decltype(auto) OnLoadedEntry(const std::wstring& path, bool published, Take&& take) {
    SQLite::Database database = OpenAt<700>(path, GetKey());
    const SQLite::Transaction reading = published ? ReadAt<710>(database) : ReadAt<715>(database);
    published ? CheckStructureAt<710, 705>(database) : CheckStructureAt<715, 705>(database);
    SQLite::Statement query = published ? QueryAt<710>(database, kLoadPublished)
                                        : QueryAt<715>(database, kLoadUnpublished);
    if (!query.hasRow()) {
        FailAt<720>();
    }
    return std::forward<Take>(take)(database, query);
}

// The same for the entry with id `id`: 1600 open, 1605 damaged, 1610 query,
// 1620 no entry has that id.
template <typename Take>
decltype(auto) OnEntry(const std::wstring& path, int id, Take&& take) {
    SQLite::Database database = OpenAt<1600>(path, GetKey());
    const SQLite::Transaction reading = ReadAt<1610>(database);
    CheckStructureAt<1610, 1605>(database);
    SQLite::Statement query = PrepareAt<1610>(database, kLoadEntry);
    query.bind(1, id);
    if (!AtStep<1610>([&] { return query.executeStep(); })) {
        FailAt<1620>();
    }
    return std::forward<Take>(take)(database, query);
}

}  // namespace Norvak
