#include "audit/AuditTrail.h"

#include <norvak/Keys.h>
#include <norvak/UserProxy.h>

#include <array>

#include "core/Compatibility.h"
#include "core/Digests.h"
#include "core/Timestamp.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "platform/Text.h"
#include "platform/files/Files.h"
#include "storage/Database.h"

namespace Norvak {
namespace {

std::wstring& AuditLogPath() {
    static std::wstring path;
    return path;
}

}  // namespace

namespace audit {

const std::wstring& LogPath() {
    return AuditLogPath();
}

void SetLogPath(const std::wstring& path) {
    AuditLogPath() = path;
}

void Attach(SQLite::Database& database) {
    const std::string log = platform::ToUtf8(LogPath());
    // The same file attached a second time would wait on its own lock.
    if (platform::SameFile(database.getFilename(), log)) {
        FailAt<step::kLogEventOpen>();
    }
    // SQLite never opens a link; the reason says that one is in the way.
    if (platform::IsSymbolicLink(log)) {
        FailAt<step::kLogEventOpen>(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    AtKeyedStep<step::kLogEventOpen, step::kLogEventPrepare>(
        [&] { storage::AttachDatabase(database, log, GetKey(), kAttached); });
    // A log this user may only read would refuse the transaction as a whole;
    // it is the event that cannot be written.
    if (const std::error_code reason = storage::WhyReadOnly(database, kAttached)) {
        FailAt<step::kLogEventWrite>(reason);
    }
}

void Append(SQLite::Database& database, const char* schema, const std::wstring& detail,
            int eventType) {
    UserProxy user;
    const std::wstring created = TimestampAt<step::kLogEventPrepare>();
    std::array<unsigned char, kDigestSize> digest;
    DigestEvent(digest.data(), eventType, detail, user.UserName, created);

    SQLite::Statement insert =
        PrepareAt<step::kLogEventPrepare>(database, compat::InsertEvent(schema));
    insert.bind(1, eventType);
    sql::BindText(insert, 2, detail);
    sql::BindText(insert, 3, user.UserName);
    sql::BindText(insert, 4, created);
    sql::BindBlob(insert, 5, digest.data(), digest.size());
    RunAt<step::kLogEventWrite>(insert);
}

}  // namespace audit

}  // namespace Norvak
