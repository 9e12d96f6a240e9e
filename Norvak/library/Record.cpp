#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include <array>

#include "ContentStream.h"
#include "Schema.h"
#include "Sql.h"
#include "StepCode.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace Norvak {
namespace {

constexpr const char* kInsertBlankEntry =
    "INSERT INTO Entry (Content, ContentDigitalSignature, Published, Created, Modified, Name, "
    "Action, OtherDigitalSignature) \t\t\t\t\t\t\t\t\t\t   VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kSelectUnpublishedForSave =
    "SELECT id, Published, Created from Entry WHERE Published=0";
constexpr const char* kSelectUnpublishedForPublish =
    "SELECT id, Created, Name from Entry WHERE Published=0";
// Content is read through ContentStream, never as a query column, so that
// SQLite does not hold a whole copy of it.
constexpr const char* kLoadPublished =
    "SELECT id, ContentDigitalSignature from Entry WHERE Published=1 ORDER BY id";
constexpr const char* kLoadUnpublished =
    "SELECT id, ContentDigitalSignature from Entry WHERE Published=0 ORDER BY id";
constexpr const char* kVerifiedColumns =
    "SELECT id, ContentDigitalSignature, Published, Created, Modified, Name, Action, "
    "OtherDigitalSignature from Entry";
// Copies the content inside SQLite; a NULL (never saved) stays NULL, so the
// copy verifies like the original.
constexpr const char* kCopyContent =
    "UPDATE Entry SET (Content, ContentDigitalSignature)="
    "(SELECT Content, ContentDigitalSignature FROM Entry WHERE id=?1) WHERE id=?2";

const std::string& UpdateSaved() {
    static const std::string text =
        sql::Join({"UPDATE Entry SET", "Content=?,", "ContentDigitalSignature=?,", "Published=?,",
                   "Created=?,", "Modified=?,", "Name=?,", "Action=?,", "OtherDigitalSignature=?",
                   "WHERE id=?"},
                  " " + std::string(11, '\t'));
    return text;
}

const std::string& UpdatePublished() {
    static const std::string text =
        sql::Join({"UPDATE Entry SET", "Published=?,", "Created=?,", "Modified=?,", "Name=?,",
                   "Action=?,", "OtherDigitalSignature=?", "WHERE id=?"},
                  " " + std::string(16, '\t'));
    return text;
}

constexpr int kContentCheckFailed = 1;
constexpr int kEntryCheckFailed = 2;

// Recomputes both digests of the entry the query stands on; returns the
// checks that failed. An entry without content passes the content check.
int FailedChecks(SQLite::Database& database, const SQLite::Statement& entry) {
    int failed = 0;
    ContentStream content(database, entry.getColumn("id").getInt64());
    if (!content.isNull() && !sql::DigestMatches(content.DigestOfContent().data(),
                                                 entry.getColumn("ContentDigitalSignature"))) {
        failed |= kContentCheckFailed;
    }
    Digest digest;
    DigestEntry(digest.data(), entry.getColumn("Published").getInt(),
                sql::Text(entry.getColumn("Created")), sql::Text(entry.getColumn("Modified")),
                sql::Text(entry.getColumn("Name")), sql::Text(entry.getColumn("Action")));
    if (!sql::DigestMatches(digest.data(), entry.getColumn("OtherDigitalSignature"))) {
        failed |= kEntryCheckFailed;
    }
    return failed;
}

}  // namespace

Record::Record(const std::wstring& path, bool overwrite) {
    Create(path, overwrite);
}

int Record::Create(const std::wstring& path, bool overwrite) {
    Path = path;
    const std::string file = platform::ToUtf8(path);
    if (platform::FileExists(file)) {
        if (!overwrite) {
            return 1;
        }
        if (!platform::RemoveFile(file)) {
            FailAt<300>();
        }
    }
    {
        SQLite::Database database = OpenAt<305>(Path, GetKey());
        ExecuteAt<310>(database, schema::kKeepPointerMap);
        ExecuteAt<310>(database, schema::kCreateDBVersion);
        ExecuteAt<312>(database, schema::kCreateComputerID);
        ExecuteAt<314>(database, schema::kCreateOwner);
        ExecuteAt<320>(database, schema::CreateEntry());
        ExecuteAt<320>(database, schema::kCreatePublishedIndex);
        ExecuteAt<330>(database, schema::kInsertVersion);
        UserProxy user;
        ExecuteWithTextAt<335>(database, schema::kInsertComputerID, user.ComputerID);
        ExecuteWithTextAt<337>(database, schema::kInsertOwner, user.UserName);
    }
    LogEvent(L"Created record file: " + Path, 1);
    CreateBlankEntry();
    return 0;
}

int Record::CreateBlankEntry() {
    std::int64_t id;
    {
        SQLite::Database database = OpenAt<1000>(Path, GetKey());
        const std::wstring now = platform::TimestampNow();
        UserProxy user;
        Digest entryDigest;
        DigestEntry(entryDigest.data(), 0, now, now, user.UserName, L"Created");

        SQLite::Statement insert = PrepareAt<1030>(database, kInsertBlankEntry);
        insert.bind(1);
        insert.bind(2);
        insert.bind(3, 0);
        sql::BindText(insert, 4, now);
        sql::BindText(insert, 5, now);
        sql::BindText(insert, 6, user.UserName);
        sql::BindText(insert, 7, L"Created");
        sql::BindBlob(insert, 8, entryDigest.data(), entryDigest.size());
        RunAt<1050>(insert);
        id = database.getLastInsertRowid();
    }
    LogEvent(L"Created blank unpublished record in: " + Path, 1);
    return static_cast<int>(id);
}

void Record::Save(const std::vector<unsigned char>& content, const std::wstring* action) {
    const std::wstring actionText = action != nullptr ? *action : L"Modified";
    {
        SQLite::Database database = OpenAt<600>(Path, GetKey());
        int id;
        int published;
        std::wstring created;
        {
            SQLite::Statement query = QueryAt<610>(database, kSelectUnpublishedForSave);
            if (!query.hasRow()) {
                FailAt<615>();
            }
            id = query.getColumn("id").getInt();
            published = query.getColumn("Published").getInt();
            created = sql::Text(query.getColumn("Created"));
        }
        Digest contentDigest;
        DigestBuffer(contentDigest.data(), content.data(), content.size());
        const std::wstring now = platform::TimestampNow();
        UserProxy user;
        Digest entryDigest;
        DigestEntry(entryDigest.data(), published, created, now, user.UserName, actionText);

        SQLite::Statement update = PrepareAt<620>(database, UpdateSaved());
        sql::BindBlob(update, 1, content.data(), content.size());
        sql::BindBlob(update, 2, contentDigest.data(), contentDigest.size());
        update.bind(3, published);
        sql::BindText(update, 4, created);
        sql::BindText(update, 5, now);
        sql::BindText(update, 6, user.UserName);
        sql::BindText(update, 7, actionText);
        sql::BindBlob(update, 8, entryDigest.data(), entryDigest.size());
        update.bind(9, id);
        RunAt<630>(update);
    }
    LogEvent(L"Updated unplublished record in: " + Path, 1);
}

std::vector<unsigned char> Record::Load(bool published) const {
    SQLite::Database database = OpenAt<700>(Path, GetKey());
    SQLite::Statement query = published ? QueryAt<710>(database, kLoadPublished)
                                        : QueryAt<715>(database, kLoadUnpublished);
    if (!query.hasRow()) {
        FailAt<720>();
    }
    ContentStream content(database, query.getColumn("id").getInt64());
    if (content.isNull()) {
        FailAt<730>();
    }
    std::vector<unsigned char> bytes;
    if (!sql::DigestMatches(content.DigestAndCopy(bytes).data(),
                            query.getColumn("ContentDigitalSignature"))) {
        FailAt<740>();
    }
    return bytes;
}

void Record::Publish() {
    SQLite::Database database = OpenAt<800>(Path, GetKey());
    int id;
    std::wstring created;
    std::wstring name;
    {
        SQLite::Statement query = QueryAt<810>(database, kSelectUnpublishedForPublish);
        if (!query.hasRow()) {
            FailAt<815>();
        }
        id = query.getColumn("id").getInt();
        created = sql::Text(query.getColumn("Created"));
        name = sql::Text(query.getColumn("Name"));
    }
    const std::wstring modified = platform::TimestampNow();
    Digest entryDigest;
    DigestEntry(entryDigest.data(), 1, created, modified, name, L"Published");
    {
        SQLite::Statement update = PrepareAt<850>(database, UpdatePublished());
        update.bind(1, 1);
        sql::BindText(update, 2, created);
        sql::BindText(update, 3, modified);
        sql::BindText(update, 4, name);
        sql::BindText(update, 5, L"Published");
        sql::BindBlob(update, 6, entryDigest.data(), entryDigest.size());
        update.bind(7, id);
        RunAt<860>(update);
    }
    LogEvent(L"Published record in: " + Path, 1);

    // The next working copy starts as the version just published.
    const int next = CreateBlankEntry();
    SQLite::Statement copy = PrepareAt<875>(database, kCopyContent);
    copy.bind(1, id);
    copy.bind(2, next);
    RunAt<880>(copy);
}

int Record::Verify() const {
    SQLite::Database database = OpenAt<400>(Path, GetKey());
    SQLite::Statement query = QueryAt<410>(database, kVerifiedColumns);
    for (; query.hasRow(); query.executeStep()) {
        int failed = FailedChecks(database, query);
        if ((failed & kContentCheckFailed) != 0) {
            return 1;
        }
        if ((failed & kEntryCheckFailed) != 0) {
            return 2;
        }
    }
    return 0;
}

int Record::Verify(int id) const {
    SQLite::Database database = OpenAt<500>(Path, GetKey());
    SQLite::Statement query =
        QueryAt<510>(database, std::string(kVerifiedColumns) + " WHERE id =" + std::to_string(id));
    return query.hasRow() ? FailedChecks(database, query) : -1;
}

}  // namespace Norvak
