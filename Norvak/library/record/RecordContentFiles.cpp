/*
 * Moves a record's entry content between its database and files on disk, in pieces, with progress
 * reporting. SaveFile checks the source file's size, then stores its bytes through an audited
 * write that commits only after the progress report finishes. LoadToFile and LoadEntryToFile check
 * the destination, then write the content of an entry, chosen by its published flag or by its id,
 * into the file. Each turns a progress cancellation into its own rethrow.
 */
#include <norvak/Record.h>

#include <string>

#include "core/Compatibility.h"
#include "record/ContentFile.h"
#include "record/ContentFromFile.h"
#include "record/LoadedEntry.h"
#include "core/PathText.h"
#include "content/ProgressReport.h"
#include "platform/files/InputFile.h"
#include "storage/Database.h"

// The operations of Record that take their content from a file or put it
// into one, in pieces.
namespace Norvak {

void Record::SaveFile(const std::filesystem::path& source, const std::wstring* action,
                      const ProgressCallback& progress) try {
    ProgressReport report(progress);
    const std::string& from = Utf8Path<step::kSaveOpen>(source);
    platform::InputFile input(from);
    if (input.error()) {
        FailAt<step::kSaveFileRead>(input.error());
    }
    // Refused by its size before it is read.
    if (input.size() > storage::LargestBlob()) {
        FailAt<step::kSaveUpdate>();
    }
    // The audited write is opened only after the file has opened and passed the size check.
    AuditedWrite write = AuditedWrite::OnRecord<step::kSaveOpen, step::kSaveQuery>(Path);
    // A null `action` falls back to compat::kActionModified. A read error is reported with the
    // source path converted back from UTF-8.
    if (const std::error_code error = entries::SaveFromFile(
            write, Path, input, action != nullptr ? *action : compat::kActionModified, report)) {
        entries::FailReadingAt<step::kSaveFileRead>(error, platform::FromUtf8(from));
    }
    report.Finish();
    // Commit comes last, so a failure or cancellation anywhere above leaves the write uncommitted.
    write.Commit();
} catch (const ProgressReport::Cancelled& cancelled) {
    // Cancellation is caught only to be raised again through its own Rethrow.
    cancelled.Rethrow();
}

void Record::LoadToFile(const std::filesystem::path& destination, bool published,
                        const ProgressCallback& progress) const try {
    ProgressReport report(progress);
    const std::string& target = Utf8Path<step::kLoadOpen>(destination);
    // The destination is checked against the record's own path before any entry is read.
    CheckDestination<step::kLoadToFileWrite>(target, Path);
    // `published` chooses which loaded entry's content is written.
    OnLoadedEntry(Path, published, [&](SQLite::Database& database, SQLite::Statement& query) {
        LoadIntoFile<step::kLoadNoContent, step::kLoadDigestMismatch, step::kLoadToFileWrite>(
            database, query, target, report);
    });
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

void Record::LoadEntryToFile(int id, const std::filesystem::path& destination,
                             const ProgressCallback& progress) const try {
    ProgressReport report(progress);
    const std::string& target = Utf8Path<step::kLoadEntryOpen>(destination);
    CheckDestination<step::kLoadEntryToFileWrite>(target, Path);
    // The entry is found by `id`. The entry-specific step codes make a failure name this
    // operation, not LoadToFile.
    OnEntry(Path, id, [&](SQLite::Database& database, SQLite::Statement& query) {
        LoadIntoFile<step::kLoadEntryNoContent, step::kLoadEntryDigestMismatch,
                     step::kLoadEntryToFileWrite>(database, query, target, report);
    });
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

}  // namespace Norvak
