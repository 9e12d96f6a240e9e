/*
 * Moves whole record files in and out. Export copies the record and re-keys the copy under the key
 * prefix. Import probes the source first under that prefix and then with no key, and chooses
 * between the two. A readable database is copied into a unique file beside the record, re-keyed to
 * the record's key, stripped of published versions and claimed for this user and computer. That
 * copy then overwrites the record. Any other file is read whole and saved as a new entry.
 */
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>
#include <sqlite3.h>

#include "Schema.h"
#include "Sql.h"
#include "StepCode.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "storage/AtomicFile.h"
#include "storage/Database.h"

namespace Norvak {
namespace {

// True when the open database reads as a database under its key. Only
// "not a database" means no; any other failure is the step's.
template <int Code>
bool ReadsAsDatabase(SQLite::Database& database) {
    try {
        // Reading whether a table exists forces SQLite to read the schema, which is the first read
        // that can fail under a wrong key.
        database.tableExists("DBVersion");
        return true;
    } catch (const SQLite::Exception& failure) {
        // Masking with 0xff keeps the primary result code, so extended codes still compare with
        // SQLITE_NOTADB.
        if ((failure.getErrorCode() & 0xff) == SQLITE_NOTADB) {
            return false;
        }
        FailAt<Code>();
    }
}

}  // namespace

void Record::Export(const std::wstring& destination) const {
    // Runs before the copy, so the file that is copied has no interrupted change still pending.
    AtStep<1100>([&] { storage::RollBackInterrupted(Path, GetKey()); });
    // Exporting onto the record file itself would re-key the record file.
    if (platform::SameFile(platform::ToUtf8(Path), platform::ToUtf8(destination)) ||
        !storage::CopyFileOver(Path, destination)) {
        FailAt<1100>();
    }
    {
        SQLite::Database copy = OpenAt<1105>(destination, GetKey());
        // After this the copy opens under the key prefix, which is the first key Import tries.
        AtStep<1110>([&] { storage::Rekey(copy, GetKeyPrefix()); });
    }
    LogEvent(L"Exported record file " + Path + L" to " + destination, 1);
}

void Record::Import(const std::wstring& source) {
    bool underKeyPrefix;
    {
        SQLite::Database probe = OpenAt<1100>(source, GetKeyPrefix());
        underKeyPrefix = ReadsAsDatabase<1105>(probe);
    }
    // An export from this program takes this branch; a plain SQLite file takes the next one, and
    // anything that reads under neither key is foreign.
    if (underKeyPrefix) {
        ImportOwnFormat(source, true);
        return;
    }
    bool plain;
    {
        SQLite::Database probe = storage::OpenDatabase(source, L"");
        plain = ReadsAsDatabase<1110>(probe);
    }
    if (plain) {
        ImportOwnFormat(source, false);
    } else {
        ImportForeign(source);
    }
}

void Record::ImportOwnFormat(const std::wstring& source, bool underKeyPrefix) {
    // The copy is made in the record's own folder, and a unique file that cannot be made fails
    // with its own code.
    auto temporary = platform::MakeUniqueFile(platform::FolderOf(platform::ToUtf8(Path)), "NVK");
    if (!temporary) {
        FailAt<1201>();
    }
    const std::wstring copyPath = platform::FromUtf8(*temporary);
    if (!storage::CopyFileOver(source, copyPath)) {
        FailAt<1200>();
    }
    {
        // The copy is opened with the same key under which the probe read it.
        SQLite::Database copy =
            underKeyPrefix ? OpenAt<1210>(copyPath, GetKeyPrefix()) : OpenAt<1212>(copyPath, L"");
        storage::Rekey(copy, GetKey());
    }
    // The question mark stays when the source's ComputerID table has no row.
    std::wstring sourceComputer = L"?";
    {
        SQLite::Database copy = OpenAt<1215>(copyPath, GetKey());
        // The versions left out are wiped, not merely unlinked.
        copy.exec("PRAGMA secure_delete = ON");
        {
            // Keep the newest published version; delete the older ones.
            SQLite::Statement published =
                QueryAt<1230>(copy, "SELECT id FROM Entry WHERE Published=1 ORDER BY id DESC");
            // The condition checks for a row before each step, so an empty result deletes nothing;
            // each id the loop steps onto is deleted.
            while (published.hasRow() && published.executeStep()) {
                ExecuteAt<1235>(copy, "DELETE FROM Entry WHERE id =" +
                                          std::to_string(published.getColumn("id").getInt()));
            }
        }
        {
            SQLite::Statement computer = QueryAt<1240>(copy, "SELECT val from ComputerID");
            if (computer.hasRow()) {
                sourceComputer = sql::Text(computer.getColumn("val"));
            }
        }
        UserProxy user;
        ExecuteWithTextAt<1250>(copy, schema::kClaimComputerID, user.ComputerID);
        ExecuteWithTextAt<1255>(copy, schema::kClaimOwner, user.UserName);
        // The index is created only if it is missing, so sources made before the index existed get
        // it.
        ExecuteAt<1255>(copy, schema::kCreatePublishedIndex);
    }
    AtStep<1260>([&] { storage::RollBackInterrupted(Path, GetKey()); });
    // The record is overwritten whole by the claimed copy.
    if (!storage::CopyFileOver(copyPath, Path)) {
        FailAt<1260>();
    }
    LogEvent(L"Imported Norvak file from computer " + sourceComputer + L" and file " + source +
                 L" to " + Path,
             1);
    // The copy is removed only after the import is logged, so a failed removal is reported even
    // though the record was already replaced.
    if (!platform::RemoveFile(*temporary)) {
        FailAt<1275>();
    }
}

void Record::ImportForeign(const std::wstring& source) {
    std::vector<unsigned char> content;
    // A source larger than the largest blob fails here, as does one that cannot be read.
    if (!platform::ReadWholeFile(platform::ToUtf8(source), storage::LargestBlob(), content)) {
        FailAt<1290>();
    }
    const std::wstring action = L"Imported";
    Save(content, &action);
    LogEvent(L"Imported NON-Norvak file from " + source + L" to " + Path, 1);
}

}  // namespace Norvak
