#include "AuditCheck.h"

#include <SQLiteCpp/Statement.h>
#include <norvak/Keys.h>

#include <algorithm>
#include <array>

#include "Signing.h"
#include "Sql.h"
#include "storage/Database.h"

namespace Norvak::cli {
namespace {

// The largest id the log has given out: what AUTOINCREMENT keeps in
// sqlite_sequence, which deleting rows leaves as it was.
std::int64_t LastIdGiven(SQLite::Database& log) {
    if (!log.tableExists("sqlite_sequence")) {
        return 0;
    }
    SQLite::Statement query(log, "SELECT seq FROM sqlite_sequence WHERE name = 'Log'");
    return query.executeStep() ? query.getColumn(0).getInt64() : 0;
}

}  // namespace

bool AuditLogContent::HasFindings() const {
    return !missing.empty() || std::any_of(events.begin(), events.end(),
                                           [](const AuditEvent& e) { return !e.digestMatches; });
}

AuditLogContent ReadAuditLog(const std::wstring& path) {
    // Read-write without creating, so that a hot journal a killed writer left
    // is rolled back here instead of failing the read.
    SQLite::Database log = storage::OpenDatabase(path, GetKey(), storage::Access::ReadWrite);
    // The events and the last id given out are read in one transaction: read
    // apart, events logged in between would show as ids missing at the end.
    log.exec("BEGIN");
    SQLite::Statement query(log,
                            "SELECT id, Created, Name, EventType, EventDetail, DigitalSignature "
                            "FROM Log ORDER BY id");
    AuditLogContent content;
    std::int64_t previous = 0;
    while (query.executeStep()) {
        AuditEvent event{query.getColumn(0).getInt64(), sql::Text(query.getColumn(1)),
                         sql::Text(query.getColumn(2)), query.getColumn(3).getInt(),
                         sql::Text(query.getColumn(4)), false};
        std::array<unsigned char, kDigestSize> digest;
        DigestEvent(digest.data(), event.type, event.detail, event.user, event.created);
        event.digestMatches = sql::DigestMatches(digest.data(), query.getColumn(5));
        if (event.id > previous + 1) {
            content.missing.push_back({previous + 1, event.id - 1, false});
        }
        previous = event.id;
        content.events.push_back(std::move(event));
    }
    const std::int64_t last = LastIdGiven(log);
    if (last > previous) {
        content.missing.push_back({previous + 1, last, true});
    }
    log.exec("COMMIT");
    return content;
}

}  // namespace Norvak::cli
