#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/UserProxy.h>
#include <sqlite3.h>

#include <array>

#include "audit/AuditTrail.h"
#include "core/Compatibility.h"
#include "core/Digests.h"
#include "core/Timestamp.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "db/Transaction.h"
#include "platform/Text.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "storage/AtomicFile.h"
#include "storage/Database.h"
#include "storage/Leftovers.h"

namespace Norvak {

void Initialize(const std::wstring& applicationKeyPart, const std::wstring& auditLogPath) {
    // A refused key leaves none, with which no audit log can be opened or
    // made; this says so even when the log is already there.
    if (!SetApplicationKeyPart(applicationKeyPart)) {
        FailAt<step::kCreateLogOpen>();
    }
    CreateAuditLog(auditLogPath);
}

int CreateAuditLog(const std::wstring& path) {
    audit::SetLogPath(path);
    const std::string file = platform::ToUtf8(path);
    if (const auto regular = platform::IsRegularFile(file)) {
        if (!*regular) {
            FailAt<step::kCreateLogOpen>();
        }
        return 1;
    }
    // The log is made whole beside its place and moved there only if nothing
    // is there yet: of two programs starting at once, one makes the log and
    // the other finds it made.
    StorableNowAt<step::kCreateLogOpen>();
    storage::ClearLeftovers(file, nullptr);
    platform::TemporaryFile temporary(file);
    if (temporary.error()) {
        FailAt<step::kCreateLogOpen>(temporary.error());
    }
    {
        SQLite::Database log = OpenAt<step::kCreateLogOpen>(temporary.path(), GetKey());
        storage::SyncOnlyWhenPlaced(log);
        WriteTransaction transaction =
            AtStep<step::kCreateLogVersionTable>([&] { return WriteTransaction(log); });
        ExecuteAt<step::kCreateLogVersionTable>(log, compat::kCreateDBVersion);
        ExecuteAt<step::kCreateLogComputerTable>(log, compat::kCreateComputerID);
        ExecuteAt<step::kCreateLogEventTable>(log, compat::CreateLog());
        ExecuteAt<step::kCreateLogVersion>(log, compat::kInsertVersion);
        UserProxy user;
        ExecuteWithTextAt<step::kCreateLogComputer>(log, compat::kInsertComputerID,
                                                    user.ComputerID);
        audit::Append(log, "main", compat::kAuditLogCreated, kEventLogCreated);
        AtStep<step::kLogEventWrite>([&] { transaction.Commit(); });
    }
    if (const std::error_code error = storage::CommitNew(temporary.path(), file)) {
        if (error == std::errc::file_exists) {
            return 1;
        }
        FailAt<step::kCreateLogOpen>(error);
    }
    temporary.Keep();
    return 0;
}

void LogEvent(const std::wstring& detail, int eventType) {
    // One statement: it commits on its own.
    StorableNowAt<step::kLogEventOpen>();
    SQLite::Database log = OpenAt<step::kLogEventOpen>(audit::LogPath(), GetKey());
    // Written alone, the log commits by deleting its journal, which lasts
    // through a power cut only once the folder is synced: without that the
    // journal can come back and the next reader roll the event back. EXTRA
    // has SQLite sync the folder after the deletion (an AuditedWrite's
    // commit of two files ends with a super-journal's deletion, which SQLite
    // syncs in any case). Setting it reads the log's schema: a log that
    // does not read under the key fails here, as a prepared statement would.
    AtStep<step::kLogEventPrepare>([&] { log.exec("PRAGMA main.synchronous = EXTRA"); });
    audit::Append(log, "main", detail, eventType);
}

}  // namespace Norvak
