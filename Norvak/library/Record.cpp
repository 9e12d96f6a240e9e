#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include <array>
#include <optional>

#include "Schema.h"
#include "Sql.h"
#include "StepCode.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace Norvak {
namespace {

using Digest = std::array<unsigned char, kDigestSize>;

constexpr const char* kInsertBlankEntry =
    "INSERT INTO Entry (Content, ContentDigitalSignature, Published, Created, Modified, Name, "
    "Action, OtherDigitalSignature) \t\t\t\t\t\t\t\t\t\t   VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kSelectUnpublishedForSave =
    "SELECT id, Published, Created from Entry WHERE Published=0";
constexpr const char* kSelectUnpublishedForPublish = "SELECT * from Entry WHERE Published=0 ";
constexpr const char* kLoadPublished =
    "SELECT id, Content, ContentDigitalSignature from Entry WHERE Published=1 ORDER BY id";
constexpr const char* kLoadUnpublished =
    "SELECT id, Content, ContentDigitalSignature from Entry WHERE Published=0 ORDER BY id";
constexpr const char* kCopyContent =
    "UPDATE Entry SET Content=?, ContentDigitalSignature=? WHERE id=?";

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

// A blob column that may be NULL.
std::optional<std::vector<unsigned char>> NullableBytes(const SQLite::Column& column) {
    if (column.isNull()) {
        return std::nullopt;
    }
    return sql::Bytes(column);
}

void BindNullableBlob(SQLite::Statement& statement, int index,
                      const std::optional<std::vector<unsigned char>>& bytes) {
    if (bytes) {
        sql::BindBlob(statement, index, bytes->data(), bytes->size());
    } else {
        statement.bind(index);
    }
}

constexpr int kContentCheckFailed = 1;
constexpr int kEntryCheckFailed = 2;

// Recomputes both digests of the entry the query stands on; returns the
// checks that failed. An entry without content passes the content check.
int FailedChecks(const SQLite::Statement& entry) {
    int failed = 0;
    Digest digest;
    SQLite::Column content = entry.getColumn("Content");
    if (!content.isNull()) {
        DigestBuffer(digest.data(), static_cast<const unsigned char*>(content.getBlob()),
                     static_cast<std::size_t>(content.getBytes()));
        if (!sql::DigestMatches(digest.data(), entry.getColumn("ContentDigitalSignature"))) {
            failed |= kContentCheckFailed;
        }
    }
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
    SQLite::Column content = query.getColumn("Content");
    if (content.isNull()) {
        FailAt<730>();
    }
    const auto* bytes = static_cast<const unsigned char*>(content.getBlob());
    const auto size = static_cast<std::size_t>(content.getBytes());
    Digest digest;
    DigestBuffer(digest.data(), bytes, size);
    if (!sql::DigestMatches(digest.data(), query.getColumn("ContentDigitalSignature"))) {
        FailAt<740>();
    }
    return std::vector<unsigned char>(bytes, bytes + size);
}

void Record::Publish() {
    SQLite::Database database = OpenAt<800>(Path, GetKey());
    int id;
    std::wstring created;
    std::wstring name;
    std::optional<std::vector<unsigned char>> content;
    std::optional<std::vector<unsigned char>> contentDigest;
    {
        SQLite::Statement query = QueryAt<810>(database, kSelectUnpublishedForPublish);
        if (!query.hasRow()) {
            FailAt<815>();
        }
        id = query.getColumn("id").getInt();
        created = sql::Text(query.getColumn("Created"));
        name = sql::Text(query.getColumn("Name"));
        content = NullableBytes(query.getColumn("Content"));
        contentDigest = NullableBytes(query.getColumn("ContentDigitalSignature"));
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

    // The next working copy starts as the version just published. Content
    // that was never saved stays NULL, so the copy verifies like the original.
    const int next = CreateBlankEntry();
    SQLite::Statement copy = PrepareAt<875>(database, kCopyContent);
    BindNullableBlob(copy, 1, content);
    BindNullableBlob(copy, 2, contentDigest);
    copy.bind(3, next);
    RunAt<880>(copy);
}

int Record::Verify() const {
    SQLite::Database database = OpenAt<400>(Path, GetKey());
    SQLite::Statement query = QueryAt<410>(database, "SELECT * from Entry");
    for (; query.hasRow(); query.executeStep()) {
        int failed = FailedChecks(query);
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
        QueryAt<510>(database, "SELECT * from Entry WHERE id =" + std::to_string(id));
    return query.hasRow() ? FailedChecks(query) : -1;
}

}  // namespace Norvak
