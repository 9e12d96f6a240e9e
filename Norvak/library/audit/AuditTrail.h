#pragma once

#include <SQLiteCpp/Database.h>

#include <string>

// The audit log as the library's writing operations reach it.
namespace Norvak::audit {

// The name under which a writing operation attaches the audit log to the
// connection of the record file it changes.
inline constexpr const char* kAttached = "audit";

// The path of the audit log that events go to, set by CreateAuditLog.
const std::wstring& LogPath();

// Makes `path` the audit log that events go to. Not safe to call while
// another thread writes.
void SetLogPath(const std::wstring& path);

// Attaches the audit log to `database` as kAttached, under the database key.
// Throws Norvak::Exception: step::kLogEventOpen when it cannot be opened (a
// missing file is not made) or is the file of `database` itself,
// kLogEventPrepare when it does not read as a database under the key,
// kLogEventWrite when this user may not write it.
void Attach(SQLite::Database& database);

// Appends one signed event to the Log table of the database named `schema`
// ("main" or kAttached) of `database`, inside whatever transaction is open.
// Throws Norvak::Exception (step::kLogEventPrepare, kLogEventWrite).
void Append(SQLite::Database& database, const char* schema, const std::wstring& detail,
            int eventType);

}  // namespace Norvak::audit
