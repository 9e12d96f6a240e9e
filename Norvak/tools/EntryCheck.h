#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Progress.h"

// The entries of a record file, read and checked without changing what the
// file holds (a transaction a killed writer left unfinished is rolled back
// first).
namespace Norvak::cli {

struct EntryRow {
    int id;
    bool published;
    std::wstring created;
    std::wstring modified;
    std::wstring name;
    std::wstring action;
    std::optional<std::uint64_t> contentSize;  // none: no content saved yet
};

// Every entry of the record file at `path`, by id, under the database key.
// Throws SQLite::Exception.
std::vector<EntryRow> ReadEntries(const std::wstring& path);

struct EntryVerdict {
    int id;
    bool contentMatches;
    bool fieldsMatch;

    bool Passed() const { return contentMatches && fieldsMatch; }
};

// Recomputes both digests of each of `entries` through Record::Verify(id).
// Throws Norvak::Exception, or Failure when an entry has gone meanwhile.
std::vector<EntryVerdict> CheckEntries(const std::wstring& path,
                                       const std::vector<EntryRow>& entries, Progress& progress);

}  // namespace Norvak::cli
