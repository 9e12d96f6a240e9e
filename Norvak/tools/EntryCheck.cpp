#include "EntryCheck.h"

#include <SQLiteCpp/Statement.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include "Failure.h"
#include "Sql.h"
#include "platform/Text.h"
#include "storage/Database.h"

namespace Norvak::cli {

std::vector<EntryRow> ReadEntries(const std::wstring& path) {
    // Read-write without creating, so that a hot journal a killed writer left
    // is rolled back here instead of failing the read.
    SQLite::Database database = storage::OpenDatabase(path, GetKey(), storage::Access::ReadWrite);
    // length() of a blob comes from its header: the content itself is not read.
    SQLite::Statement query(
        database,
        "SELECT id, Published, Created, Modified, Name, Action, length(Content) "
        "FROM Entry ORDER BY id");
    std::vector<EntryRow> entries;
    while (query.executeStep()) {
        const SQLite::Column size = query.getColumn(6);
        entries.push_back(
            {query.getColumn(0).getInt(), query.getColumn(1).getInt() != 0,
             sql::Text(query.getColumn(2)), sql::Text(query.getColumn(3)),
             sql::Text(query.getColumn(4)), sql::Text(query.getColumn(5)),
             size.isNull() ? std::nullopt : std::optional<std::uint64_t>(size.getInt64())});
    }
    return entries;
}

std::vector<EntryVerdict> CheckEntries(const std::wstring& path,
                                       const std::vector<EntryRow>& entries, Progress& progress) {
    // Record::Verify(id) tells the failed checks as bits.
    constexpr int kContentFailed = 1;
    constexpr int kFieldsFailed = 2;
    Record record;
    record.Path = path;
    std::uint64_t total = 0;
    for (const EntryRow& entry : entries) {
        total += entry.contentSize.value_or(0);
    }
    std::uint64_t done = 0;
    std::vector<EntryVerdict> verdicts;
    for (const EntryRow& entry : entries) {
        const int failed = record.Verify(entry.id);
        if (failed < 0) {
            throw Failure(kFailure, "entry " + std::to_string(entry.id) + " of " +
                                        platform::ToUtf8(path) + " went away while checking");
        }
        verdicts.push_back(
            {entry.id, (failed & kContentFailed) == 0, (failed & kFieldsFailed) == 0});
        done += entry.contentSize.value_or(0);
        progress.Bytes("verifying", done, total);
    }
    return verdicts;
}

}  // namespace Norvak::cli
