#pragma once

#include <norvak/Export.h>

#include <string>

namespace Norvak {

// Starts the library: the database key becomes the key prefix followed at
// once by `applicationKeyPart`, then the audit log at `auditLogPath` is
// created when missing. Must run before any other library operation.
// Throws Norvak::Exception: 100 also when SetApplicationKeyPart (Keys.h)
// refuses the key prefix or `applicationKeyPart`; no database key is then
// set and the audit log is neither made nor chosen.
NORVAK_EXPORT void Initialize(const std::wstring& applicationKeyPart,
                              const std::wstring& auditLogPath);

// Makes `path` the audit log that events go to and builds a new, empty log
// there. Returns 0 when it built the log, 1 when a file was already there (it
// is then left as it is). The log is built beside its place and moved there
// only while nothing is there, so programs starting together share one log.
// Throws Norvak::Exception (100 also when a folder is at `path`).
NORVAK_EXPORT int CreateAuditLog(const std::wstring& path);

// Appends one signed event to the audit log, in one transaction of its own.
// A missing log is not made again (200). Throws Norvak::Exception.
NORVAK_EXPORT void LogEvent(const std::wstring& detail, int eventType);

}  // namespace Norvak
