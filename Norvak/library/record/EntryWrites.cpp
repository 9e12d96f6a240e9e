/*
 * Adds a blank unpublished entry and saves content into the unpublished entry, both through the
 * caller's AuditedWrite, which the caller commits. Each write signs the row's fields with
 * DigestEntry using exactly the values it then binds, and logs its event in the same transaction.
 * SaveContent checks the row's size before it reads or writes anything.
 */
#include "record/EntryWrites.h"

#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/UserProxy.h>

#include <limits>

#include "core/Compatibility.h"
#include "content/ContentStream.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "core/Timestamp.h"
#include "platform/Text.h"

namespace Norvak::entries {
namespace {

constexpr const char* kSelectUnpublishedForSave =
    "SELECT id, Published, Created from Entry WHERE Published=0";

// True when a row holding `content`, `action` and `name` stays within
// SQLite's limit; publishing keeps the name and content and sets a short
// action, so such a row can also be published.
bool FitsInOneRow(std::span<const unsigned char> content, const std::wstring& action,
                  const std::wstring& name) {
    const std::size_t texts = platform::ToUtf8(action).size() + platform::ToUtf8(name).size();
    // Content is compared first, so the subtraction cannot wrap. For example, content exactly at
    // the limit leaves room for zero bytes of action and name.
    return content.size() <= storage::LargestBlob() &&
           texts <= storage::LargestBlob() - content.size();
}

}  // namespace

std::int64_t InsertBlank(AuditedWrite& write, const std::wstring& path) {
    // One timestamp serves as both Created and Modified, so the signed fields match the bound
    // ones.
    const std::wstring now = TimestampAt<step::kBlankEntryPrepare>();
    UserProxy user;
    Digest entryDigest;
    DigestEntry(entryDigest.data(), 0, now, now, user.UserName, compat::kActionCreated);

    SQLite::Statement insert =
        PrepareAt<step::kBlankEntryPrepare>(write.Database(), compat::InsertBlankEntry());
    // Binding no value leaves Content and its digest NULL; Checked treats a NULL content as
    // matching.
    insert.bind(1);
    insert.bind(2);
    insert.bind(3, 0);
    sql::BindText(insert, 4, now);
    sql::BindText(insert, 5, now);
    sql::BindText(insert, 6, user.UserName);
    sql::BindText(insert, 7, compat::kActionCreated);
    sql::BindBlob(insert, 8, entryDigest.data(), entryDigest.size());
    RunAt<step::kBlankEntryInsert>(insert);
    const std::int64_t id = write.Database().getLastInsertRowid();
    // Ids are handed out as `int`; one past it is refused, not cut short.
    if (id > std::numeric_limits<int>::max()) {
        FailAt<step::kBlankEntryInsert>();
    }
    write.Log(compat::CreatedBlankEvent(path), kEventRecordFile);
    return id;
}

void SaveContent(AuditedWrite& write, const std::wstring& path,
                 std::span<const unsigned char> content, const std::wstring& action) {
    UserProxy user;
    // Checked before the query, so an oversized save writes nothing and logs no event.
    if (!FitsInOneRow(content, action, user.UserName)) {
        FailAt<step::kSaveUpdate>();
    }
    std::int64_t id;
    int published;
    std::wstring created;
    {
        SQLite::Statement query =
            QueryAt<step::kSaveQuery>(write.Database(), kSelectUnpublishedForSave);
        if (!query.hasRow()) {
            FailAt<step::kSaveNoWorkingCopy>();
        }
        id = query.getColumn("id").getInt64();
        // Published is signed as read from the row rather than assumed to be 0, so the digest
        // covers the stored value.
        published = query.getColumn("Published").getInt();
        created = sql::Text(query.getColumn("Created"));
    }
    Digest contentDigest;
    DigestBuffer(contentDigest.data(), content.data(), content.size());
    const std::wstring now = TimestampAt<step::kSavePrepare>();
    Digest entryDigest;
    // Created is kept from the existing row; only Modified, the user and the action change.
    DigestEntry(entryDigest.data(), published, created, now, user.UserName, action);

    SQLite::Statement update =
        PrepareAt<step::kSavePrepare>(write.Database(), compat::UpdateSaved());
    sql::BindBlob(update, 1, content.data(), content.size());
    sql::BindBlob(update, 2, contentDigest.data(), contentDigest.size());
    update.bind(3, published);
    sql::BindText(update, 4, created);
    sql::BindText(update, 5, now);
    sql::BindText(update, 6, user.UserName);
    sql::BindText(update, 7, action);
    sql::BindBlob(update, 8, entryDigest.data(), entryDigest.size());
    update.bind(9, id);
    RunAt<step::kSaveUpdate>(update);
    write.Log(compat::SavedEvent(path), kEventRecordFile);
}

}  // namespace Norvak::entries
