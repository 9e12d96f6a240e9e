#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include "Compatibility.h"
#include "ProgressReport.h"
#include "Sql.h"
#include "StepCode.h"
#include "Transaction.h"
#include "platform/Files.h"
#include "platform/TemporaryFile.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "storage/Leftovers.h"
#include "storage/ReplacementLock.h"

namespace Norvak {

Record::Record(const std::wstring& newPath, const Record& source)
    : Record(newPath, source, ProgressCallback()) {}

Record::Record(const std::wstring& newPath, const Record& source,
               const ProgressCallback& progress) try
    : Path(newPath) {
    ProgressReport report(progress);
    const std::string target = platform::ToUtf8(Path);
    // A copy onto its own source would replace the file being copied;
    // replacing a link would lose it, following it would write wherever it
    // points.
    std::error_code refusal;
    if (platform::SameFile(platform::ToUtf8(source.Path), target) ||
        platform::IsSymbolicLink(target) || !storage::CanOpen(target, refusal)) {
        FailAt<100>(refusal);
    }
    // Nothing but a regular file is replaced: not a folder, a pipe or a device.
    if (const auto mode = platform::ReplacementMode(target); !mode) {
        FailAt<100>(mode.error());
    }
    // The copy is made and claimed beside its place, and replaces what is
    // there only when finished.
    storage::ClearLeftovers(target, &GetKey());
    platform::TemporaryFile temporary(target);
    if (temporary.error()) {
        FailAt<100>(temporary.error());
    }
    {
        SQLite::Database original = OpenAt<100>(source.Path, GetKey());
        // A source that does not read under the key fails where the copy is
        // first read, at its claim.
        AtKeyedStep<100, 120>(
            [&] { CopyLivePagesCounted(original, temporary.path(), GetKey(), report); });
    }
    {
        SQLite::Database copy = OpenAt<110>(temporary.path(), GetKey());
        storage::SyncOnlyWhenPlaced(copy);
        WriteTransaction transaction = AtStep<120>([&] { return WriteTransaction(copy); });
        UserProxy user;
        ExecuteWithTextAt<120>(copy, compat::kClaimComputerID, user.ComputerID);
        ExecuteWithTextAt<130>(copy, compat::kClaimOwner, user.UserName);
        AtStep<130>([&] { transaction.Commit(); });
    }
    report.Finish();
    // Writers of the file there are done and none starts until it is
    // replaced.
    storage::ReplacementLock lock =
        AtStep<100>([&] { return storage::ReplacementLock(target, GetKey()); });
    if (const std::error_code error = lock.Place(temporary.path())) {
        FailAt<100>(error);
    }
    temporary.Keep();
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

std::wstring Record::GetOwner() const {
    SQLite::Database database = OpenAt<1400>(Path, GetKey());
    SQLite::Statement query = QueryAt<1415>(database, "SELECT val FROM Owner");
    return query.hasRow() ? sql::Text(query.getColumn("val")) : std::wstring();
}

}  // namespace Norvak
