#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include "content/ProgressReport.h"
#include "core/Compatibility.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "db/Transaction.h"
#include "platform/Text.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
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
        FailAt<step::kCopyWrite>(refusal);
    }
    // Nothing but a regular file is replaced: not a folder, a pipe or a device.
    if (const auto mode = platform::ReplacementMode(target); !mode) {
        FailAt<step::kCopyWrite>(mode.error());
    }
    // The copy is made and claimed beside its place, and replaces what is
    // there only when finished.
    storage::ClearLeftovers(target, &GetKey());
    platform::TemporaryFile temporary(target);
    if (temporary.error()) {
        FailAt<step::kCopyWrite>(temporary.error());
    }
    {
        SQLite::Database original = OpenAt<step::kCopyWrite>(source.Path, GetKey());
        // A source that does not read under the key fails where the copy is
        // first read, at its claim.
        AtKeyedStep<step::kCopyWrite, step::kCopyClaimComputer>(
            [&] { CopyLivePagesCounted(original, temporary.path(), GetKey(), report); });
    }
    {
        SQLite::Database copy = OpenAt<step::kCopyOpen>(temporary.path(), GetKey());
        storage::SyncOnlyWhenPlaced(copy);
        WriteTransaction transaction =
            AtStep<step::kCopyClaimComputer>([&] { return WriteTransaction(copy); });
        UserProxy user;
        ExecuteWithTextAt<step::kCopyClaimComputer>(copy, compat::kClaimComputerID,
                                                    user.ComputerID);
        ExecuteWithTextAt<step::kCopyClaimOwner>(copy, compat::kClaimOwner, user.UserName);
        AtStep<step::kCopyClaimOwner>([&] { transaction.Commit(); });
    }
    report.Finish();
    // Writers of the file there are done and none starts until it is
    // replaced.
    storage::ReplacementLock lock =
        AtStep<step::kCopyWrite>([&] { return storage::ReplacementLock(target, GetKey()); });
    if (const std::error_code error = lock.Place(temporary.path())) {
        FailAt<step::kCopyWrite>(error);
    }
    temporary.Keep();
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

}  // namespace Norvak
