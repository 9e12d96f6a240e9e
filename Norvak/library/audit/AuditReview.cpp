#include <SQLiteCpp/Statement.h>
#include <norvak/AuditReview.h>
#include <norvak/Keys.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/Digests.h"
#include "db/Sql.h"
#include "db/Steps.h"

namespace Norvak {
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

AuditLogReview Review(SQLite::Database& log) {
    SQLite::Statement query(log,
                            "SELECT id, Created, Name, EventType, EventDetail, DigitalSignature "
                            "FROM Log ORDER BY id");
    AuditLogReview review;
    std::int64_t previous = 0;
    while (query.executeStep()) {
        AuditEventInfo event;
        event.id = query.getColumn(0).getInt64();
        event.created = sql::Text(query.getColumn(1));
        event.user = sql::Text(query.getColumn(2));
        // The digest covers the type as a 32-bit number: a value of another
        // type or beyond 32 bits was never signed, whatever it converts to.
        const SQLite::Column type = query.getColumn(3);
        const bool signable =
            type.isInteger() && type.getInt64() >= INT32_MIN && type.getInt64() <= INT32_MAX;
        event.type = type.getInt();
        event.detail = sql::Text(query.getColumn(4));
        event.storedDigest = sql::Bytes(query.getColumn(5));
        std::array<unsigned char, kDigestSize> digest;
        DigestEvent(digest.data(), event.type, event.detail, event.user, event.created);
        event.digestMatches = signable && sql::DigestMatches(digest.data(), query.getColumn(5));
        if (event.id > previous + 1) {
            review.missing.push_back({previous + 1, event.id - 1, false});
        }
        previous = event.id;
        review.events.push_back(std::move(event));
    }
    const std::int64_t last = LastIdGiven(log);
    if (last > previous) {
        review.missing.push_back({previous + 1, last, true});
    }
    return review;
}

}  // namespace

bool AuditLogReview::HasFindings() const {
    return !missing.empty() ||
           std::any_of(events.begin(), events.end(),
                       [](const AuditEventInfo& event) { return !event.digestMatches; });
}

AuditLogReview ReviewAuditLog(const std::wstring& path) {
    SQLite::Database log = OpenAt<step::kReviewOpen>(path, GetKey());
    AtStep<step::kReviewWrongKey>([&] { storage::ReadSchema(log); });
    // The events and the last id given out are read in one transaction: read
    // apart, events logged in between would show as ids missing at the end.
    const SQLite::Transaction reading = ReadAt<step::kReviewQuery>(log);
    CheckStructureAt<step::kReviewQuery, step::kReviewDamaged>(log);
    return AtStep<step::kReviewQuery>([&] { return Review(log); });
}

}  // namespace Norvak
