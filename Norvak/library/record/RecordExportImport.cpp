#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include <SQLiteCpp/Transaction.h>

#include <limits>
#include <string>
#include <vector>

#include "audit/AuditedWrite.h"
#include "content/ProgressReport.h"
#include "core/Compatibility.h"
#include "core/Timestamp.h"
#include "db/KeyProbe.h"
#include "db/Schema.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "platform/Text.h"
#include "platform/files/FileStamp.h"
#include "platform/files/Files.h"
#include "platform/files/InputFile.h"
#include "platform/files/TemporaryFile.h"
#include "record/ContentFromFile.h"
#include "seal/SealStore.h"
#include "storage/Database.h"
#include "storage/Leftovers.h"
#include "storage/ReplacementLock.h"

namespace Norvak {
namespace {

// The name under which the import's finished copy is attached to the record
// file's connection.
constexpr const char* kImported = "imported";

// True when the file at `path` reads under the database key and holds
// entries.
bool IsRecordFile(const std::string& path) {
    try {
        SQLite::Database database =
            storage::OpenDatabase(path, GetKey(), storage::Access::ReadWrite);
        return database.tableExists("Entry");
    } catch (const SQLite::Exception&) {
        return false;
    }
}

// The names of the columns of the entry table of the database attached as
// `schema` to `database`, in their order. Throws SQLite::Exception.
std::vector<std::string> EntryColumns(SQLite::Database& database, const char* schema) {
    SQLite::Statement columns(database,
                              "SELECT name FROM pragma_table_info('Entry', ?) ORDER BY cid");
    columns.bind(1, schema);
    std::vector<std::string> names;
    while (columns.executeStep()) {
        names.push_back(columns.getColumn(0).getString());
    }
    return names;
}

// Replaces every row of the record file with those of the attached copy,
// which then holds the same entries, ids to come, owner and computer, and
// the same seals and identity (or none).
//
// The entries move as SQLite's transfer of whole rows, which holds one row
// at a time and never builds it anew from its columns: it takes `SELECT *`
// between tables of one definition, so the record file's entry columns must
// be the copy's, in the same order. The transfer cannot fail on a conflict
// (the table is emptied first); `OR ROLLBACK` says that a failure ends the
// whole transaction, so SQLite keeps no statement journal, which in memory
// (temp_store) would hold every page the removed entries freed and the new
// ones take again.
void TakeOverRows(SQLite::Database& database) {
    if (AtStep<step::kImportTakeRows>([&] { return EntryColumns(database, "main"); }) !=
        AtStep<step::kImportTakeRows>([&] { return EntryColumns(database, kImported); })) {
        FailAt<step::kImportTakeRows>();
    }
    static constexpr const char* kStatements[] = {
        "DELETE FROM main.Entry",
        "INSERT OR ROLLBACK INTO main.Entry SELECT * FROM imported.Entry",
        "DELETE FROM main.DBVersion",
        "INSERT INTO main.DBVersion (val) SELECT val FROM imported.DBVersion",
        "DELETE FROM main.ComputerID",
        "INSERT INTO main.ComputerID (val) SELECT val FROM imported.ComputerID",
        "DELETE FROM main.Owner",
        "INSERT INTO main.Owner (val) SELECT val FROM imported.Owner",
    };
    for (const char* statement : kStatements) {
        ExecuteAt<step::kImportTakeRows>(database, statement);
    }
    AtStep<step::kImportTakeRows>([&] { seals::TakeSeals(database, kImported); });
    // The next entry's id follows the copy's, as it would in the copy.
    std::int64_t next;
    {
        SQLite::Statement sequence = QueryAt<step::kImportTakeRows>(
            database, "SELECT max(seq) FROM imported.sqlite_sequence WHERE name = 'Entry'");
        next = sequence.getColumn(0).getInt64();
    }
    SQLite::Statement update = PrepareAt<step::kImportTakeRows>(
        database, "UPDATE main.sqlite_sequence SET seq = ? WHERE name = 'Entry'");
    update.bind(1, next);
    RunAt<step::kImportTakeRows>(update);
}

// True when the import may take the rows of `database`, a record file
// whose structure is sound (CheckStructureAt): every entry id, and the last
// id handed out, fits the `int` the interface gives ids as (ids start at 1),
// so none is cut short. Throws SQLite::Exception.
bool HasIdsOfInt(SQLite::Database& database) {
    const std::string largest = std::to_string(std::numeric_limits<int>::max());
    SQLite::Statement outside(
        database, "SELECT 1 FROM Entry WHERE id NOT BETWEEN 1 AND " + largest +
                      " UNION ALL SELECT 1 FROM sqlite_sequence WHERE name = 'Entry' AND seq "
                      "NOT BETWEEN 0 AND " +
                      largest);
    return !outside.executeStep();
}

// Replaces the record file at `path` with a copy of the database `source`
// (read from the file `sourcePath`) that keeps only its unpublished entry and
// newest published version, claimed for the current user and computer.
void ImportOwnFormat(const std::wstring& path, SQLite::Database& source,
                     const std::wstring& sourcePath, ProgressReport& report) {
    // Nothing of the source is copied before its schema is known to be
    // exactly a record file's, so no trigger runs and no view stands in for
    // a table when its rows are read and changed, and its structure is known
    // to be sound, so that the copy costs no more than the source's size.
    {
        const SQLite::Transaction reading = ReadAt<step::kImportSchema>(source);
        if (!AtStep<step::kImportSchema>([&] { return schema::HasRecordSchema(source); })) {
            FailAt<step::kImportSchema>();
        }
        CheckStructureAt<step::kImportSchema, step::kImportDamaged>(source);
    }
    const std::string record = platform::ToUtf8(path);
    platform::TemporaryFile temporary(record);
    if (temporary.error()) {
        FailAt<step::kImportTemporary>(temporary.error());
    }
    // One consistent read of the source, written under the database key.
    // The read transaction keeps SQLite's writers out, not a program that
    // rewrites the file in place: the file's stamp before and after the
    // copy tells that.
    const std::string from = platform::ToUtf8(sourcePath);
    const platform::Result<platform::FileStamp> before = platform::StampAt(from);
    if (!before) {
        FailAt<step::kImportCopy>(before.error());
    }
    AtStep<step::kImportCopy>(
        [&] { CopyLivePagesCounted(source, temporary.path(), GetKey(), report); });
    if (const std::error_code changed = platform::ChangedSince(from, *before)) {
        entries::FailReadingAt<step::kImportCopy>(changed, sourcePath);
    }
    std::wstring sourceComputer = L"?";
    {
        SQLite::Database copy = OpenAt<step::kImportOpenCopy>(temporary.path(), GetKey());
        // Nothing in the copy is used before it is known to be a record file
        // (the source may have changed since it was checked). The copy's
        // structure is SQLite's own, made anew.
        if (!AtStep<step::kImportSchema>(
                [&] { return schema::HasRecordSchema(copy) && HasIdsOfInt(copy); })) {
            FailAt<step::kImportSchema>();
        }
        storage::SyncOnlyWhenPlaced(copy);
        // The versions left out are wiped, not merely unlinked.
        copy.exec("PRAGMA secure_delete = ON");
        WriteTransaction transaction =
            AtStep<step::kImportSchema>([&] { return WriteTransaction(copy); });
        // The seals' running digest starts where the versions left out
        // brought it.
        AtStep<step::kImportDropVersions>([&] { seals::StartHistoryAtNewest(copy); });
        {
            // Keep the newest published version; delete the older ones.
            SQLite::Statement published = QueryAt<step::kImportSchema>(
                copy, "SELECT id FROM Entry WHERE Published=1 ORDER BY id DESC");
            while (published.hasRow() && published.executeStep()) {
                ExecuteAt<step::kImportDropVersions>(
                    copy, "DELETE FROM Entry WHERE id =" +
                              std::to_string(published.getColumn("id").getInt64()));
            }
        }
        {
            SQLite::Statement computer =
                QueryAt<step::kImportReadComputer>(copy, "SELECT val from ComputerID");
            if (computer.hasRow()) {
                sourceComputer = sql::Text(computer.getColumn("val"));
            }
        }
        UserProxy user;
        ExecuteWithTextAt<step::kImportClaimComputer>(copy, compat::kClaimComputerID,
                                                      user.ComputerID);
        ExecuteWithTextAt<step::kImportClaimOwner>(copy, compat::kClaimOwner, user.UserName);
        ExecuteAt<step::kImportClaimOwner>(copy, schema::kCreatePublishedIndex);
        AtStep<step::kImportClaimOwner>([&] { transaction.Commit(); });
    }
    const std::wstring detail = compat::ImportedEvent(sourceComputer, sourcePath, path);
    if (IsRecordFile(record)) {
        // The record file takes the copy's rows in one transaction with the
        // event, so a crash or a failure leaves it as it was, and a writer
        // waiting for it finds the imported rows when it has the lock.
        AuditedWrite write = AuditedWrite::OnRecord<step::kImportTakeRows, step::kImportTakeRows>(
            path, [&](SQLite::Database& database) {
                // The rows of the versions left out are wiped, not merely
                // unlinked.
                database.exec("PRAGMA main.secure_delete = ON");
                storage::AttachDatabase(database, temporary.path(), GetKey(), kImported);
            });
        TakeOverRows(write.Database());
        write.Log(detail, kEventRecordFile);
        report.Finish();
        write.Commit();
        return;
    }
    // Nothing there reads as a record file: the copy takes its place, after
    // its event, under the lock of what is there.
    storage::ReplacementLock lock =
        AtStep<step::kImportTakeRows>([&] { return storage::ReplacementLock(record, GetKey()); });
    report.Finish();
    LogEvent(detail, 1);
    if (const std::error_code error = lock.Place(temporary.path())) {
        FailAt<step::kImportTakeRows>(error);
    }
    temporary.Keep();
}

// Stores the bytes of the file at `source` as the unpublished entry's
// content, read in pieces.
void ImportForeign(const std::wstring& path, const std::wstring& source, ProgressReport& report) {
    platform::InputFile input(platform::ToUtf8(source));
    if (input.error()) {
        FailAt<step::kImportForeignRead>(input.error());
    }
    if (input.size() > storage::LargestBlob()) {
        FailAt<step::kImportForeignRead>();
    }
    AuditedWrite write = AuditedWrite::OnRecord<step::kSaveOpen, step::kSaveQuery>(path);
    if (const std::error_code error =
            entries::SaveFromFile(write, path, input, compat::kActionImported, report)) {
        entries::FailReadingAt<step::kImportForeignRead>(error, source);
    }
    write.Log(compat::ImportedForeignEvent(source, path), kEventRecordFile);
    report.Finish();
    write.Commit();
}

}  // namespace

void Record::Export(const std::wstring& destination) const {
    Export(destination, ProgressCallback());
}

void Record::Export(const std::wstring& destination, const ProgressCallback& progress) const try {
    ProgressReport report(progress);
    // The export's event needs a time that can be stored, before anything
    // is written.
    StorableNowAt<step::kExportWrite>();
    const std::string target = platform::ToUtf8(destination);
    // Exporting onto the record file itself would re-key the record file;
    // replacing a link would lose it, following it would write wherever it
    // points.
    if (platform::SameFile(platform::ToUtf8(Path), target) || platform::IsSymbolicLink(target)) {
        FailAt<step::kExportWrite>();
    }
    // Nothing but a regular file is replaced: not a folder, a pipe or a device.
    if (const auto mode = platform::ReplacementMode(target); !mode) {
        FailAt<step::kExportWrite>(mode.error());
    }
    // The export is made whole beside the destination, which it replaces
    // only when finished.
    storage::ClearLeftovers(target, &GetKey());
    platform::TemporaryFile temporary(target);
    if (temporary.error()) {
        FailAt<step::kExportWrite>(temporary.error());
    }
    {
        SQLite::Database record = OpenAt<step::kExportWrite>(Path, GetKey());
        AtStep<step::kExportRekey>(
            [&] { CopyLivePagesCounted(record, temporary.path(), GetKeyPrefix(), report); });
    }
    storage::ReplacementLock lock = AtStep<step::kExportWrite>(
        [&] { return storage::ReplacementLock(target, GetKeyPrefix()); });
    report.Finish();
    // The event is made durable first: a failure between the two leaves an
    // event without its file, never a file without its event.
    LogEvent(compat::ExportedEvent(Path, destination), 1);
    if (const std::error_code error = lock.Place(temporary.path())) {
        FailAt<step::kExportWrite>(error);
    }
    temporary.Keep();
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

void Record::Import(const std::wstring& source) {
    Import(source, ProgressCallback());
}

void Record::Import(const std::wstring& source, const ProgressCallback& progress) try {
    ProgressReport report(progress);
    StorableNowAt<step::kImportOpenSource>();
    const std::string from = platform::ToUtf8(source);
    // The record file is replaced or written whole; through a link it would
    // be the link that is replaced.
    if (platform::IsSymbolicLink(platform::ToUtf8(Path))) {
        FailAt<step::kImportOpenSource>();
    }
    if (const auto mode = platform::ReplacementMode(platform::ToUtf8(Path)); !mode) {
        FailAt<step::kImportOpenSource>(mode.error());
    }
    storage::ClearLeftovers(platform::ToUtf8(Path), &GetKey());
    const auto regular = platform::IsRegularFile(from);
    if (!regular) {
        FailAt<step::kImportOpenSource>(regular.error());
    }
    // Devices and pipes have no end to read to.
    if (!*regular) {
        FailAt<step::kImportForeignRead>();
    }
    {
        SQLite::Database probe = OpenSource<step::kImportOpenSource>(from, GetKeyPrefix());
        if (ReadsAsDatabase<step::kImportProbeKeyPrefix>(probe)) {
            ImportOwnFormat(Path, probe, source, report);
            return;
        }
    }
    {
        SQLite::Database probe = OpenSource<step::kImportOpenSource>(from, L"");
        if (ReadsAsDatabase<step::kImportProbeNoKey>(probe)) {
            ImportOwnFormat(Path, probe, source, report);
            return;
        }
    }
    ImportForeign(Path, source, report);
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

}  // namespace Norvak
