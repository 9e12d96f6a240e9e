/*
 * Sets up and writes the audit log, a keyed database file of signed events. Initialize makes the
 * database key first and only then creates the log, because every open here uses GetKey.
 * CreateAuditLog remembers the path for every later LogEvent, and builds the tables and the first
 * event only when no file is there yet. Each LogEvent opens the log again, so that path and key
 * must have been set before it runs.
 */
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/UserProxy.h>

#include <array>

#include "Schema.h"
#include "Signing.h"
#include "Sql.h"
#include "StepCode.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace Norvak {
namespace {

std::wstring& AuditLogPath() {
    static std::wstring path;
    return path;
}

// Columns and values are each set off by ten tabs and a few blanks.
constexpr const char* kInsertEvent =
    "INSERT INTO Log \t\t\t\t\t\t\t\t\t\t   "
    "(EventType, EventDetail, Name, Created, DigitalSignature)  \t\t\t\t\t\t\t\t\t\t   "
    "VALUES(?, ?, ?, ?, ?)";

}  // namespace

void Initialize(const std::wstring& applicationKeyPart, const std::wstring& auditLogPath) {
    SetApplicationKeyPart(applicationKeyPart);
    CreateAuditLog(auditLogPath);
}

int CreateAuditLog(const std::wstring& path) {
    // The path is kept even when a file already exists, so events go to that log; in that case 1
    // is returned and no creation event is written.
    AuditLogPath() = path;
    if (platform::FileExists(platform::ToUtf8(path))) {
        return 1;
    }
    {
        SQLite::Database log = OpenAt<100>(path, GetKey());
        ExecuteAt<105>(log, schema::kCreateDBVersion);
        ExecuteAt<110>(log, schema::kCreateComputerID);
        ExecuteAt<115>(log, schema::CreateLog());
        ExecuteAt<120>(log, schema::kInsertVersion);
        UserProxy user;
        ExecuteWithTextAt<130>(log, schema::kInsertComputerID, user.ComputerID);
    }
    LogEvent(L"Audit log created", 0);
    return 0;
}

void LogEvent(const std::wstring& detail, int eventType) {
    UserProxy user;
    const std::wstring created = platform::TimestampNow();
    std::array<unsigned char, kDigestSize> digest;
    DigestEvent(digest.data(), eventType, detail, user.UserName, created);

    SQLite::Database log = OpenAt<200>(AuditLogPath(), GetKey());
    SQLite::Statement insert = PrepareAt<210>(log, kInsertEvent);
    insert.bind(1, eventType);
    sql::BindText(insert, 2, detail);
    sql::BindText(insert, 3, user.UserName);
    sql::BindText(insert, 4, created);
    sql::BindBlob(insert, 5, digest.data(), digest.size());
    RunAt<220>(insert);
}

}  // namespace Norvak
