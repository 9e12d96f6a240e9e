#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The events of an audit log, read and checked without changing what the file
// holds (a transaction a killed writer left unfinished is rolled back first).
namespace Norvak::cli {

struct AuditEvent {
    std::int64_t id;
    std::wstring created;
    std::wstring user;
    int type;
    std::wstring detail;
    bool digestMatches;  // the stored digest recomputes from the stored fields
};

// Ids that the log once gave out and no longer holds.
struct MissingEvents {
    std::int64_t first;
    std::int64_t last;
    bool atEnd;  // after the last event the log holds
};

struct AuditLogContent {
    std::vector<AuditEvent> events;  // by id
    std::vector<MissingEvents> missing;

    bool HasFindings() const;
};

// Every event of the audit log at `path` under the database key, each with
// its digest recomputed, and the events deleted from it: gaps between ids
// (ids start at 1), and ids given out after the last event (sqlite_sequence
// ahead of it), all as of one moment: events logged meanwhile are not seen.
// Throws SQLite::Exception.
AuditLogContent ReadAuditLog(const std::wstring& path);

}  // namespace Norvak::cli
