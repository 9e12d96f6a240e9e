#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include <optional>
#include <utility>

#include "audit/AuditedWrite.h"
#include "content/ContentStream.h"
#include "content/ProgressReport.h"
#include "core/Compatibility.h"
#include "core/Timestamp.h"
#include "db/Schema.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "platform/Text.h"
#include "platform/files/Files.h"
#include "platform/files/FolderLock.h"
#include "platform/files/TemporaryFile.h"
#include "record/EntryReads.h"
#include "record/EntryWrites.h"
#include "record/LoadedEntry.h"
#include "storage/AtomicFile.h"
#include "storage/Database.h"
#include "storage/Leftovers.h"
#include "storage/ReplacementLock.h"

namespace Norvak {
namespace {

constexpr const char* kSelectUnpublishedForPublish =
    "SELECT id, Created, Name from Entry WHERE Published=0";
// Copies the content inside SQLite; a NULL (never saved) stays NULL, so the
// copy verifies like the original.
constexpr const char* kCopyContent =
    "UPDATE Entry SET (Content, ContentDigitalSignature)="
    "(SELECT Content, ContentDigitalSignature FROM Entry WHERE id=?1) WHERE id=?2";

// The content of the entry the query (id, ContentDigitalSignature) stands
// on, copied out as its digest is computed: fails with `NoContent` when none
// was saved, with `Mismatch` when the digest does not match.
template <int NoContent, int Mismatch>
std::vector<unsigned char> CheckedContent(SQLite::Database& database,
                                          const SQLite::Statement& query) {
    ContentStream content(database, query.getColumn("id").getInt64());
    if (content.isNull()) {
        FailAt<NoContent>();
    }
    std::vector<unsigned char> bytes;
    if (!sql::DigestMatches(content.DigestAndCopy(bytes).data(),
                            query.getColumn("ContentDigitalSignature"))) {
        FailAt<Mismatch>();
    }
    return bytes;
}

// The checks that failed on `entry`, as Verify tells them.
int FailedChecks(const EntryInfo& entry) {
    return (entry.contentMatches ? 0 : 1) | (entry.fieldsMatch ? 0 : 2);
}

}  // namespace

Record::Record(const std::wstring& path, bool overwrite) {
    Create(path, overwrite);
}

Record::Record(Record&& other) noexcept : Path(std::exchange(other.Path, std::wstring())) {}

Record& Record::operator=(Record&& other) noexcept {
    // Taken out of `other` first, so that a move onto itself keeps Path.
    Path = std::exchange(other.Path, std::wstring());
    return *this;
}

int Record::Create(const std::wstring& path, bool overwrite) {
    Path = path;
    const std::string file = platform::ToUtf8(path);
    auto regular = platform::IsRegularFile(file);
    // A new name is claimed before anything is decided on it, and held
    // until the file is there: of two creates of one path, the second finds
    // the first's file and commits no event, and no replacement
    // (ReplacementLock.h) lands between the check and the placing. A file
    // found there under the claim is replaced as any other, under its own
    // lock, which is taken before the folder's, as replacements do.
    std::optional<platform::FolderLock> claim;
    if (!regular) {
        claim.emplace(platform::FolderOf(file), storage::kBusyTimeout);
        if (claim->error()) {
            FailAt<step::kCreateOpen>(claim->error());
        }
        regular = platform::IsRegularFile(file);
        if (regular) {
            claim.reset();
        }
    }
    const bool replacing = regular.has_value();
    if (replacing && *regular && !overwrite) {
        return 1;
    }
    // Replacing a link would lose it; following it would write wherever it
    // points.
    if (platform::IsSymbolicLink(file)) {
        FailAt<step::kCreateReplace>();
    }
    // A folder, a pipe or a device cannot be a record file, whether or not
    // it may be replaced; lstat says which it is.
    if (replacing && !*regular) {
        const auto mode = platform::ReplacementMode(file);
        FailAt<step::kCreateOpen>(mode ? std::make_error_code(std::errc::invalid_argument)
                                       : mode.error());
    }
    // Nor can a file that SQLite could not open.
    std::error_code refusal;
    if (!storage::CanOpen(file, refusal)) {
        FailAt<step::kCreateOpen>(refusal);
    }
    StorableNowAt<step::kCreateOpen>();
    // The new file is made whole beside its place, with its events, and
    // only then moved there: a failure leaves any file that was there as it
    // was. A folder that takes no new file cannot have its file replaced.
    storage::ClearLeftovers(file, &GetKey());
    platform::TemporaryFile temporary(file);
    if (temporary.error()) {
        if (replacing) {
            FailAt<step::kCreateReplace>(temporary.error());
        }
        FailAt<step::kCreateOpen>(temporary.error());
    }
    // A file being replaced is held from before the events are committed
    // until the new one is in its place: its writers are done, and none
    // starts on it again.
    std::optional<storage::ReplacementLock> lock;
    if (replacing) {
        AtStep<step::kCreateReplace>([&] { lock.emplace(file, GetKey()); });
    }
    {
        AuditedWrite write = AuditedWrite::OnRecord<step::kCreateOpen, step::kCreateVersionTable>(
            platform::FromUtf8(temporary.path()), [](SQLite::Database& database) {
                database.exec(schema::kKeepPointerMap);
                storage::SyncOnlyWhenPlaced(database);
            });
        SQLite::Database& database = write.Database();
        ExecuteAt<step::kCreateVersionTable>(database, compat::kCreateDBVersion);
        ExecuteAt<step::kCreateComputerTable>(database, compat::kCreateComputerID);
        ExecuteAt<step::kCreateOwnerTable>(database, compat::kCreateOwner);
        ExecuteAt<step::kCreateEntryTable>(database, compat::CreateEntry());
        ExecuteAt<step::kCreateEntryTable>(database, schema::kCreatePublishedIndex);
        ExecuteAt<step::kCreateVersion>(database, compat::kInsertVersion);
        UserProxy user;
        ExecuteWithTextAt<step::kCreateComputer>(database, compat::kInsertComputerID,
                                                 user.ComputerID);
        ExecuteWithTextAt<step::kCreateOwner>(database, compat::kInsertOwner, user.UserName);
        write.Log(compat::CreatedRecordEvent(Path), kEventRecordFile);
        entries::InsertBlank(write, Path);
        write.Commit();
    }
    // Only a crash from here to the rename leaves the events without
    // their file. A program that does not claim the name (another one's,
    // or a rename by hand) may still have put a file there: it is kept.
    if (const std::error_code error = replacing ? lock->Place(temporary.path())
                                                : storage::CommitNew(temporary.path(), file)) {
        if (!replacing && error == std::errc::file_exists) {
            return 1;
        }
        FailAt<step::kCreateReplace>(error);
    }
    temporary.Keep();
    return 0;
}

int Record::CreateBlankEntry() {
    AuditedWrite write =
        AuditedWrite::OnRecord<step::kBlankEntryOpen, step::kBlankEntryPrepare>(Path);
    const std::int64_t id = entries::InsertBlank(write, Path);
    write.Commit();
    return static_cast<int>(id);
}

void Record::Save(const std::vector<unsigned char>& content, const std::wstring* action) {
    Save(std::span<const unsigned char>(content), action);
}

template <typename>
void Record::Save(std::span<const unsigned char> content, const std::wstring* action) {
    AuditedWrite write = AuditedWrite::OnRecord<step::kSaveOpen, step::kSaveQuery>(Path);
    entries::SaveContent(write, Path, content,
                         action != nullptr ? *action : compat::kActionModified);
    write.Commit();
}
template void Record::Save(std::span<const unsigned char>, const std::wstring*);

template <typename>
void Record::Save(std::span<const std::byte> content, const std::wstring* action) {
    Save(std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size()), action);
}
template void Record::Save(std::span<const std::byte>, const std::wstring*);

std::vector<unsigned char> Record::Load(bool published) const {
    return OnLoadedEntry(Path, published,
                         CheckedContent<step::kLoadNoContent, step::kLoadDigestMismatch>);
}

std::vector<unsigned char> Record::LoadEntry(int id) const {
    return OnEntry(Path, id,
                   CheckedContent<step::kLoadEntryNoContent, step::kLoadEntryDigestMismatch>);
}

void Record::Publish() {
    Publish(ProgressCallback());
}

void Record::Publish(const ProgressCallback& progress) try {
    ProgressReport report(progress);
    AuditedWrite write = AuditedWrite::OnRecord<step::kPublishOpen, step::kPublishQuery>(Path);
    SQLite::Database& database = write.Database();
    std::int64_t id;
    std::wstring created;
    std::wstring name;
    {
        SQLite::Statement query =
            QueryAt<step::kPublishQuery>(database, kSelectUnpublishedForPublish);
        if (!query.hasRow()) {
            FailAt<step::kPublishNoWorkingCopy>();
        }
        id = query.getColumn("id").getInt64();
        created = sql::Text(query.getColumn("Created"));
        name = sql::Text(query.getColumn("Name"));
    }
    // SQLite reads the content twice: to write the published row anew, and
    // to copy it into the next working copy.
    report.Start(2 *
                 AtStep<step::kPublishQuery>([&] { return ContentStream(database, id).size(); }));
    const storage::MeteredFile metered = AtStep<step::kPublishPrepare>(
        [&] { return report.Count(database, storage::Metered::Reads); });
    const std::wstring modified = TimestampAt<step::kPublishPrepare>();
    Digest entryDigest;
    DigestEntry(entryDigest.data(), 1, created, modified, name, compat::kActionPublished);
    {
        SQLite::Statement update =
            PrepareAt<step::kPublishPrepare>(database, compat::UpdatePublished());
        update.bind(1, 1);
        sql::BindText(update, 2, created);
        sql::BindText(update, 3, modified);
        sql::BindText(update, 4, name);
        sql::BindText(update, 5, compat::kActionPublished);
        sql::BindBlob(update, 6, entryDigest.data(), entryDigest.size());
        update.bind(7, id);
        report.Run([&] { RunAt<step::kPublishMark>(update); });
    }
    write.Log(compat::PublishedEvent(Path), kEventRecordFile);

    // The next working copy starts as the version just published.
    const std::int64_t next = entries::InsertBlank(write, Path);
    SQLite::Statement copy = PrepareAt<step::kPublishCopyPrepare>(database, kCopyContent);
    copy.bind(1, id);
    copy.bind(2, next);
    report.Run([&] { RunAt<step::kPublishCopy>(copy); });
    report.Finish();
    write.Commit();
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

int Record::Verify() const {
    return Verify(ProgressCallback());
}

int Record::Verify(const ProgressCallback& progress) const try {
    ProgressReport report(progress);
    SQLite::Database database = OpenAt<step::kVerifyOpen>(Path, GetKey());
    const SQLite::Transaction reading = ReadAt<step::kVerifyQuery>(database);
    CheckStructureAt<step::kVerifyQuery, step::kVerifyDamaged>(database);
    SQLite::Statement query = QueryAt<step::kVerifyQuery>(
        database, std::string(entries::kCheckedColumns) + " ORDER BY id");
    // The entries the query walks.
    report.Start(AtStep<step::kVerifyQuery>([&] { return entries::ContentBytes(database); }));
    int verdict = 0;
    for (; query.hasRow(); query.executeStep()) {
        const EntryInfo entry = entries::Checked(
            database, query, [&](const unsigned char*, std::size_t size) { report.Advance(size); });
        // The first failing entry decides; its content check before its fields.
        if (!entry.Passed()) {
            verdict = entry.contentMatches ? 2 : 1;
            break;
        }
    }
    report.Finish();
    return verdict;
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

int Record::Verify(int id) const {
    SQLite::Database database = OpenAt<step::kVerifyEntryOpen>(Path, GetKey());
    const SQLite::Transaction reading = ReadAt<step::kVerifyEntryQuery>(database);
    CheckStructureAt<step::kVerifyEntryQuery, step::kVerifyEntryDamaged>(database);
    SQLite::Statement query = QueryAt<step::kVerifyEntryQuery>(
        database, std::string(entries::kCheckedColumns) + " WHERE id=" + std::to_string(id));
    return query.hasRow() ? FailedChecks(entries::Checked(database, query)) : -1;
}

std::vector<EntryInfo> Record::History() const {
    return History(ProgressCallback());
}

std::vector<EntryInfo> Record::History(const ProgressCallback& progress) const try {
    ProgressReport report(progress);
    SQLite::Database database = OpenAt<step::kHistoryOpen>(Path, GetKey());
    AtStep<step::kHistoryWrongKey>([&] { storage::ReadSchema(database); });
    const SQLite::Transaction reading = ReadAt<step::kHistoryQuery>(database);
    CheckStructureAt<step::kHistoryQuery, step::kHistoryDamaged>(database);
    std::vector<EntryInfo> entries = AtStep<step::kHistoryQuery>([&] {
        report.Start(entries::ContentBytes(database));
        return entries::ReadAll(
            database, [&](const unsigned char*, std::size_t size) { report.Advance(size); });
    });
    report.Finish();
    return entries;
} catch (const ProgressReport::Cancelled& cancelled) {
    cancelled.Rethrow();
}

std::size_t Record::LargestContent() {
    return storage::LargestBlob();
}

std::wstring Record::GetOwner() const {
    SQLite::Database database = OpenAt<step::kOwnerOpen>(Path, GetKey());
    SQLite::Statement query = QueryAt<step::kOwnerQuery>(database, "SELECT val FROM Owner");
    return query.hasRow() ? sql::Text(query.getColumn("val")) : std::wstring();
}

}  // namespace Norvak
