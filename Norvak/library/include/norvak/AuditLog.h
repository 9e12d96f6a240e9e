#pragma once

#include <norvak/Export.h>

#include <filesystem>
#include <string>

namespace Norvak {

/// Starts the library: the database key becomes the key prefix followed at
/// once by `applicationKeyPart`, then the audit log at `auditLogPath` is
/// created when missing (CreateAuditLog). Must run before any other library
/// operation, on one thread, while no other thread uses the library.
/// Throws Norvak::Exception: 100 also when SetApplicationKeyPart (Keys.h)
/// refuses the key prefix or `applicationKeyPart`; no database key is then
/// set and the audit log is neither made nor chosen. Otherwise throws as
/// CreateAuditLog.
NORVAK_EXPORT void Initialize(const std::wstring& applicationKeyPart,
                              const std::wstring& auditLogPath);

/// Initialize with `auditLogPath` taken byte for byte when it is UTF-8.
/// One that is not is refused with Norvak::Exception 100 before anything
/// else: no database key is set and no audit log is made or chosen, since
/// read with replacement characters it would name another file. Otherwise
/// as Initialize. A template only so that an argument that converts as well
/// to std::wstring (a wide literal such as L"x") keeps choosing the
/// std::wstring overload; the library holds its one instantiation.
template <typename = void>
NORVAK_EXPORT void Initialize(const std::wstring& applicationKeyPart,
                              const std::filesystem::path& auditLogPath);

/// Makes `path` the audit log that events go to and builds a new, empty log
/// there. Returns 0 when it built the log, 1 when a file was already there (it
/// is then left as it is). The log is built beside its place and moved there
/// only while nothing is there, so programs starting together share one log.
///
/// Not [[nodiscard]]: either result leaves a log at `path` to log to, as
/// Initialize relies on; a file there that is no audit log fails the first
/// event (210). Needs the database key (Keys.h). Not to run while another
/// thread uses the library. Throws Norvak::Exception: 100 open or place the
/// new log, a folder at `path`, or no database key; 105, 110, 115, 120, 130
/// its tables and fixed rows; 210, 220 its first event. Throws
/// SQLite::Exception for a storage failure outside those steps, and
/// std::bad_alloc.
NORVAK_EXPORT int CreateAuditLog(const std::wstring& path);

/// CreateAuditLog with `path` taken byte for byte when it is UTF-8. One
/// that is not is refused with Norvak::Exception 100 before anything is
/// touched, and the audit log chosen before stays chosen. Otherwise returns
/// and throws as CreateAuditLog. A template only as Initialize's
/// std::filesystem::path overload is.
template <typename = void>
NORVAK_EXPORT int CreateAuditLog(const std::filesystem::path& path);

/// The event type of the audit log's own first event, "Audit log created".
inline constexpr int kEventLogCreated = 0;
/// The event type of every event an operation on a record file writes.
inline constexpr int kEventRecordFile = 1;

/// Appends one signed event to the chosen audit log, in one transaction of
/// its own: `detail` is the event's text and `eventType` its type, which
/// the digest covers as a 32-bit integer. The library writes
/// kEventLogCreated and kEventRecordFile; a program may log its own events
/// with these or other types. Needs Norvak::Initialize (or CreateAuditLog)
/// first; a missing log is not made again. Any thread may call it; writers
/// take turns, waiting up to 60 s for one another. Throws
/// Norvak::Exception: 200 the log cannot be opened or no database key is
/// set, 210 the insert cannot be prepared (a log that does not read under
/// the key), 220 the event cannot be written or committed; SQLite::Exception for a storage failure
/// outside those steps, and std::bad_alloc.
NORVAK_EXPORT void LogEvent(const std::wstring& detail, int eventType);

}  // namespace Norvak
