/*
 * Saves a file's content into the record and loads a stored entry's content out to a file, each
 * with a progress report. Every operation turns its path into UTF-8 under its own step code first,
 * so a bad path fails before any file or database is touched. Saving refuses an oversized file,
 * then writes under an AuditedWrite that is committed only as the last step. Loading checks the
 * target against the record's path, then streams either the published or the working entry, or one
 * chosen by id. A cancellation raised during any of them is caught and rethrown through the
 * cancellation itself.
 */
#include <norvak/Record.h>

#include <string>

#include "Compatibility.h"
#include "ContentFile.h"
#include "ContentFromFile.h"
#include "LoadedEntry.h"
#include "PathText.h"
#include "ProgressReport.h"
#include "platform/InputFile.h"
#include "storage/Database.h"

// The operations of Record that take their content from a file or put it
// into one, in pieces.
namespace Norvak {

void Record::SaveFile(const std::filesystem::path& source, const std::wstring* action,
                      const ProgressCallback& progress) try {
    ProgressReport report(progress);
    const std::string& from = Utf8Path<600>(source);
    platform::InputFile input(from);
    if (input.error()) {
        FailAt<640>(input.error());
    }
    // Refused by its size before it is read.
    if (input.size() > storage::LargestBlob()) {
        FailAt<630>();
    }
    // The write starts only after the size check, so a file that is too large never opens one.
    AuditedWrite write = AuditedWrite::OnRecord<600, 610>(Path);
    if (const std::error_code error = entries::SaveFromFile(
            write, Path, input, action != nullptr ? *action : compat::kActionModified, report)) {
        entries::FailReadingAt<640>(error, platform::FromUtf8(from));
    }
    report.Finish();
    // Last step: any throw before it, including one from Finish, skips the commit.
    write.Commit();
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

void Record::LoadToFile(const std::filesystem::path& destination, bool published,
                        const ProgressCallback& progress) const try {
    ProgressReport report(progress);
    const std::string& target = Utf8Path<700>(destination);
    CheckDestination<750>(target, Path);
    OnLoadedEntry(Path, published, [&](SQLite::Database& database, SQLite::Statement& query) {
        // Each operation passes its own three codes, so a failure names the operation it came
        // from.
        LoadIntoFile<730, 740, 750>(database, query, target, report);
    });
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

void Record::LoadEntryToFile(int id, const std::filesystem::path& destination,
                             const ProgressCallback& progress) const try {
    ProgressReport report(progress);
    const std::string& target = Utf8Path<1600>(destination);
    CheckDestination<1650>(target, Path);
    OnEntry(Path, id, [&](SQLite::Database& database, SQLite::Statement& query) {
        LoadIntoFile<1630, 1640, 1650>(database, query, target, report);
    });
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

}  // namespace Norvak
