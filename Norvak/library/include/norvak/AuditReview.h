#pragma once

#include <norvak/Export.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Norvak {

// One event of an audit log as it is stored, with its digest recomputed.
struct AuditEventInfo {
    std::int64_t id = 0;
    // The stored time: UTC as "%Y-%m-%d %H:%M:%S" when the library wrote it.
    std::wstring created;
    std::wstring user;
    int type = 0;
    std::wstring detail;
    std::vector<unsigned char> storedDigest;  // any length a tampered log gives it
    bool digestMatches = false;
};

// Ids that the log once gave out and no longer holds: rows deleted.
struct MissingEvents {
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool atEnd = false;  // after the last event the log holds
};

struct NORVAK_EXPORT AuditLogReview {
    std::vector<AuditEventInfo> events;  // by id
    std::vector<MissingEvents> missing;  // by id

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
/// it. Throws Norvak::Exception: 1700 the log cannot be opened or the key
/// is not set, 1705 it does not read as a database under the key, 1710 it
/// cannot be read as an audit log. Throws std::bad_alloc.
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
