#pragma once

#include <norvak/Export.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Norvak {

/// One event of an audit log as it is stored, with its digest recomputed.
struct AuditEventInfo {
    std::int64_t id = 0;  ///< The event's id; the log gives out ids from 1 up.
    /// The stored time: UTC as "%Y-%m-%d %H:%M:%S" when the library wrote it.
    std::wstring created;
    std::wstring user;    ///< Who caused the event, as stored.
    int type = 0;         ///< The event type, as stored (see LogEvent in AuditLog.h).
    std::wstring detail;  ///< The event's text, as stored.
    std::vector<unsigned char> storedDigest;  ///< Any length a tampered log gives it.
    bool digestMatches = false;  ///< Whether the stored digest matches the recomputed one.
};

/// Ids that the log once gave out and no longer holds: rows deleted.
struct MissingEvents {
    std::int64_t first = 0;  ///< The first missing id.
    std::int64_t last = 0;   ///< The last missing id of this run.
    bool atEnd = false;      ///< The run comes after the last event the log holds.
};

/// What ReviewAuditLog found in an audit log.
struct NORVAK_EXPORT AuditLogReview {
    std::vector<AuditEventInfo> events;  ///< Every event, by id.
    std::vector<MissingEvents> missing;  ///< Every run of deleted ids, by id.

    /// True when an event's digest does not match or any id is missing.
    /// Throws nothing; any thread may call it.
    [[nodiscard]] bool HasFindings() const;
};

/// Every event of the audit log at `path`, read under the database key, each
/// with its digest recomputed, and the ids deleted from it: gaps between ids
/// (ids start at 1) and ids given out after the last event, all as of one
/// moment (events logged meanwhile are not seen). Opens the existing file
/// only and writes nothing to it, except that a transaction a killed writer
/// left unfinished is rolled back first, as every opener does. Needs the
/// database key (Keys.h); no audit log need be chosen. Any thread may call
/// it. The log's structure is checked first, as Record::History checks a
/// record file's. Throws Norvak::Exception: 1700 the log cannot be opened or
/// the key is not set, 1705 it does not read as a database under the key,
/// 1707 a damaged file (Finding() says how), 1710 it cannot be read as an
/// audit log. Throws std::bad_alloc.
[[nodiscard]] NORVAK_EXPORT AuditLogReview ReviewAuditLog(const std::wstring& path);

/// ReviewAuditLog with `path` taken byte for byte when it is UTF-8. One that
/// is not is refused with Norvak::Exception 1700 before any file is opened,
/// since read with replacement characters it would name another file.
/// Otherwise as ReviewAuditLog. A template only so that an argument that
/// converts as well to std::wstring (a wide literal such as L"x") keeps
/// choosing the std::wstring overload; the library holds its one
/// instantiation.
template <typename = void>
[[nodiscard]] NORVAK_EXPORT AuditLogReview ReviewAuditLog(const std::filesystem::path& path);

}  // namespace Norvak
