/*
 * Creates, writes, publishes, loads and verifies the record file at Path, a keyed database whose
 * Entry rows hold an unpublished working copy beside published versions. Writes go through
 * AuditedWrite, which opens the file, logs events and commits; reads open the file themselves.
 * Save fills the working copy, Publish marks it published and inserts a new working copy holding
 * the same content, and Load and Verify recompute SHA-256 digests against the stored ones. The
 * step codes in the template arguments tag each failure.
 */
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include "ContentStream.h"
#include "EntryWrites.h"
#include "Schema.h"
#include "Sql.h"
#include "StepCode.h"
#include "Transaction.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "storage/AtomicFile.h"
#include "storage/Database.h"

namespace Norvak {
namespace {

// Publish takes only the first row this returns.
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

// Built once; the pieces are joined with a blank and sixteen tabs. Its parameters 1 to 7 are
// Published, Created, Modified, Name, Action, OtherDigitalSignature and the id, which is the order
// Publish binds them in.
const std::string& UpdatePublished() {
    static const std::string text =
        sql::Join({"UPDATE Entry SET", "Published=?,", "Created=?,", "Modified=?,", "Name=?,",
                   "Action=?,", "OtherDigitalSignature=?", "WHERE id=?"},
                  " " + std::string(16, '\t'));
    return text;
}

// These are bit flags: an entry failing both checks gives 3, the value Verify(int) passes back.
constexpr int kContentCheckFailed = 1;
constexpr int kEntryCheckFailed = 2;

// Recomputes both digests of the entry the query stands on; returns the
// checks that failed. An entry without content passes the content check.
int FailedChecks(SQLite::Database& database, const SQLite::Statement& entry) {
    int failed = 0;
    // A NULL content means nothing was ever saved, so only the entry digest is checked for it.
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

// Returns 1 without a change when something is at the path and overwrite is false, or when
// CommitNew reports the place taken; returns 0 once the file is placed; other failures throw with
// step codes. Path is set first, so the Record names the path even when 1 is returned.
int Record::Create(const std::wstring& path, bool overwrite) {
    Path = path;
    const std::string file = platform::ToUtf8(path);
    // An empty optional means nothing is at the path; false means something that is not a regular
    // file, such as a folder.
    const auto regular = platform::IsRegularFile(file);
    const bool replacing = regular.has_value();
    if (replacing && !overwrite) {
        return 1;
    }
    // Replacing a link would lose it; following it would write wherever it
    // points.
    if (platform::IsSymbolicLink(file)) {
        FailAt<300>();
    }
    // A folder cannot be a record file, nor can a file that SQLite could
    // not open.
    if ((replacing && !*regular) || !storage::CanOpen(file)) {
        FailAt<305>();
    }
    // The new file is made whole beside its place, with its events, and
    // only then moved there: a failure leaves any file that was there as it
    // was. A folder that takes no new file cannot have its file replaced.
    auto temporary = platform::MakeUniqueFile(platform::FolderOf(file), ".norvak-");
    if (!temporary) {
        if (replacing) {
            FailAt<300>();
        }
        FailAt<305>();
    }
    platform::RemovedUnlessKept remover(*temporary);
    {
        AuditedWrite write = AuditedWrite::OnRecord<305, 310>(
            platform::FromUtf8(*temporary), [](SQLite::Database& database) {
                database.exec(schema::kKeepPointerMap);
                storage::SyncOnlyWhenPlaced(database);
            });
        SQLite::Database& database = write.Database();
        ExecuteAt<310>(database, schema::kCreateDBVersion);
        ExecuteAt<312>(database, schema::kCreateComputerID);
        ExecuteAt<314>(database, schema::kCreateOwner);
        ExecuteAt<320>(database, schema::CreateEntry());
        ExecuteAt<320>(database, schema::kCreatePublishedIndex);
        ExecuteAt<330>(database, schema::kInsertVersion);
        UserProxy user;
        ExecuteWithTextAt<335>(database, schema::kInsertComputerID, user.ComputerID);
        ExecuteWithTextAt<337>(database, schema::kInsertOwner, user.UserName);
        write.Log(L"Created record file: " + Path, 1);
        // This first blank entry is the working copy that Save fills and Publish publishes.
        entries::InsertBlank(write, Path);
        write.Commit();
    }
    if (replacing) {
        AtStep<300>([&] { storage::RollBackInterrupted(file, GetKey()); });
    }
    bool taken = false;
    // A replaced file is swapped in by PutInPlace; a new one goes through CommitNew, whose taken
    // flag turns a failure into a return of 1 instead of step 300.
    const bool placed = replacing ? storage::PutInPlace(*temporary, file)
                                  : storage::CommitNew(*temporary, file, taken);
    if (!placed) {
        if (taken) {
            return 1;
        }
        FailAt<300>();
    }
    remover.Keep();
    return 0;
}

int Record::CreateBlankEntry() {
    AuditedWrite write = AuditedWrite::OnRecord<1000, 1030>(Path);
    const std::int64_t id = entries::InsertBlank(write, Path);
    write.Commit();
    return static_cast<int>(id);
}

void Record::Save(const std::vector<unsigned char>& content, const std::wstring* action) {
    AuditedWrite write = AuditedWrite::OnRecord<600, 610>(Path);
    // With no action given, the entry's action is Modified.
    entries::SaveContent(write, Path, content, action != nullptr ? *action : L"Modified");
    write.Commit();
}

// Reads the working copy, or the earliest published version by id. Before any Publish, Load(true)
// finds no row and fails at 720; NULL content fails at 730 and a digest mismatch at 740, so bytes
// are returned only when they match.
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
    AuditedWrite write = AuditedWrite::OnRecord<800, 810>(Path);
    SQLite::Database& database = write.Database();
    std::int64_t id;
    std::wstring created;
    std::wstring name;
    {
        // The query is scoped so its statement ends before the update is prepared.
        SQLite::Statement query = QueryAt<810>(database, kSelectUnpublishedForPublish);
        if (!query.hasRow()) {
            FailAt<815>();
        }
        id = query.getColumn("id").getInt64();
        created = sql::Text(query.getColumn("Created"));
        name = sql::Text(query.getColumn("Name"));
    }
    const std::wstring modified = platform::TimestampNow();
    Digest entryDigest;
    // The digest covers the same values the update writes, Published 1 and action Published, so
    // FailedChecks recomputes it unchanged.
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
    write.Log(L"Published record in: " + Path, 1);

    // The next working copy starts as the version just published.
    const std::int64_t next = entries::InsertBlank(write, Path);
    // The blank entry inserted after id was marked published becomes the next working copy, and it
    // takes id's content and content digest.
    SQLite::Statement copy = PrepareAt<875>(database, kCopyContent);
    copy.bind(1, id);
    copy.bind(2, next);
    RunAt<880>(copy);
    write.Commit();
}

int Record::Verify() const {
    SQLite::Database database = OpenAt<400>(Path, GetKey());
    SQLite::Statement query = QueryAt<410>(database, kVerifiedColumns);
    // Stops at the first entry that fails: a content failure returns 1 even when the entry digest
    // also fails (flags 3), an entry failure alone returns 2, and 0 means every entry passed.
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
    // Returns that entry's flag set, 0 to 3, or -1 when no entry has the id.
    return query.hasRow() ? FailedChecks(database, query) : -1;
}

}  // namespace Norvak
