#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>

#include <sqlite3.h>

#include <array>
#include <utility>

#include "db/KeyProbe.h"
#include "db/Schema.h"
#include "db/Sql.h"
#include "db/Steps.h"
#include "platform/Text.h"
#include "platform/files/Files.h"
#include "record/EntryReads.h"
#include "seal/SealStore.h"
#include "storage/vfs/CipherVfs.h"
#include "storage/vfs/PageCipher.h"

namespace Norvak {
namespace {

// A connection to the file under the first key it reads as a database under.
struct OpenedFile {
    SQLite::Database database;
    FileKey key;
};

// Tries the database key, the key prefix and no key in turn. A key that
// gives "not a database" is passed over; any other failure (the file
// cannot be opened, or a journal left beside it cannot be rolled back
// read-only) is step::kSurveyOpen.
OpenedFile OpenUnderFirstKey(const std::string& path) {
    static const std::wstring kNoKey;
    const std::pair<FileKey, const std::wstring&> candidates[] = {
        {FileKey::Database, GetKey()},
        {FileKey::KeyPrefix, GetKeyPrefix()},
        {FileKey::None, kNoKey},
    };
    for (const auto& [key, text] : candidates) {
        SQLite::Database database = OpenSource<step::kSurveyOpen>(path, text);
        if (ReadsAsDatabase<step::kSurveyOpen>(database)) {
            return {std::move(database), key};
        }
    }
    FailAt<step::kSurveyNoKey>();
}

// How page 1 lies on disk, told from its first bytes as stored: an
// encrypted file whose header bytes 16..23 read in the clear has the
// current layout.
PageLayout LayoutOf(FileKey key, const std::array<unsigned char, 24>& start) {
    if (key == FileKey::None) {
        return PageLayout::Plain;
    }
    return storage::LooksLikePlainHeaderTail(start.data()) ? PageLayout::Current
                                                           : PageLayout::Legacy;
}

// The single value of a one-column table such as Owner; empty when it has
// no row.
std::wstring ValueOf(SQLite::Database& database, const char* query) {
    SQLite::Statement value(database, query);
    return value.executeStep() ? sql::Text(value.getColumn(0)) : std::wstring();
}

}  // namespace

FileSurvey SurveyFile(const std::wstring& path) {
    const std::string file = platform::ToUtf8(path);
    // Checked before any open, so that no key set, a folder or a device
    // never reaches SQLite.
    if (GetKey().empty()) {
        FailAt<step::kSurveyOpen>();
    }
    const auto regular = platform::IsRegularFile(file);
    if (!regular || !*regular) {
        FailAt<step::kSurveyOpen>(regular.error());
    }
    OpenedFile opened = OpenUnderFirstKey(file);
    SQLite::Database& database = opened.database;
    FileSurvey survey;
    survey.key = opened.key;
    // Every read below sees one state of the file: a writer elsewhere waits
    // until the transaction (which only reads) ends.
    const SQLite::Transaction reading = ReadAt<step::kSurveyQuery>(database);
    // Nothing of the file is read before its schema is known to be a record
    // file's, so no trigger or view of its own runs, and its structure is
    // known to be sound, so no read costs more than the file's size.
    if (!AtStep<step::kSurveySchema>([&] { return schema::HasRecordSchema(database); })) {
        FailAt<step::kSurveySchema>();
    }
    CheckStructureAt<step::kSurveyQuery, step::kSurveyDamaged>(database);
    // Page 1 as stored, read while the transaction holds the file's read
    // lock, so no writer changes it meanwhile.
    std::array<unsigned char, 24> start{};
    if (storage::ReadAsStored(database.getHandle(), start.data(), static_cast<int>(start.size()),
                              0) != SQLITE_OK) {
        FailAt<step::kSurveyQuery>();
    }
    survey.layout = LayoutOf(survey.key, start);
    AtStep<step::kSurveyQuery>([&] {
        survey.pageSize =
            static_cast<std::uint32_t>(database.execAndGet("PRAGMA page_size").getInt64());
        survey.owner = ValueOf(database, "SELECT val FROM Owner");
        survey.computerId = ValueOf(database, "SELECT val FROM ComputerID");
        survey.entries = entries::ReadAll(database);
        survey.seals = seals::CountSeals(database);
    });
    return survey;
}

}  // namespace Norvak
