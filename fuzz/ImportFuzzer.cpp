// Record::Import of arbitrary files into a record file with a published
// version and a saved working copy. The first input byte says how the rest
// becomes the source file: when it is odd, a plain SQLite database is first
// encrypted page by page under the key prefix, as an exported file is, so
// that mutations of a plain database reach the own-format import; when it
// is even, the bytes are imported as they are (foreign files, garbage,
// databases under other keys or none).
//
// A failed import must leave the record file and the audit log as they
// were, byte for byte, once a fresh open has rolled back any journal left
// beside them. A successful one must leave a record file that verifies
// (unless the source's own entries do not) and an audit log that kept its
// events and gained more. Every failure must come as one of the library's
// exceptions.
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EncryptPlain.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace {

using namespace Norvak;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// The record file and audit log every input starts from.
struct Start {
    Start() {
        Initialize(L"hij", folder.File("audit.log"));
        Record record(folder.File("record.nvk"), false);
        record.Save({1, 2, 3, 4, 5});
        record.Publish();
        record.Save(std::vector<unsigned char>(3000, 7));
        recordBytes = test::ReadBytes(folder.path() / "record.nvk");
        logBytes = test::ReadBytes(folder.path() / "audit.log");
        events = test::ReadEvents(folder.File("audit.log"));
    }
    test::TempFolder folder;
    Bytes recordBytes;
    Bytes logBytes;
    std::vector<test::StoredEvent> events;
};

void Require(bool holds, const char* broken) {
    if (!holds) {
        std::fprintf(stderr, "ImportFuzzer: %s\n", broken);
        std::abort();
    }
}

// The bytes of the database at `path` as the next opener finds them: a
// journal that a failed rollback left beside it is rolled back first, as
// that opener's first read would do.
Bytes ReadAfterRollBack(const fs::path& path) {
    if (fs::exists(path.string() + "-journal")) {
        try {
            SQLite::Database database =
                storage::OpenDatabase(path.string(), GetKey(), storage::Access::ReadWrite);
            storage::ReadSchema(database);
        } catch (const SQLite::Exception&) {
        }
    }
    return test::ReadBytes(path);
}

bool IsDigestOf(const Bytes& computed, const SQLite::Column& stored) {
    return stored.isBlob() && stored.getBytes() == static_cast<int>(kDigestSize) &&
           Bytes(static_cast<const unsigned char*>(stored.getBlob()),
                 static_cast<const unsigned char*>(stored.getBlob()) + kDigestSize) == computed;
}

std::wstring Text(const SQLite::Column& column) {
    return platform::FromUtf8(std::string_view(column.getText(), column.getBytes()));
}

// True when every entry of the database at `path` under `key` has both
// digests recomputing from its stored values, each of the type the library
// writes (content a blob or NULL, Published an integer, texts text or NULL),
// recomputed here from the raw rows rather than by Record::Verify.
bool EntriesVerify(const std::string& path, const std::wstring& key) {
    try {
        SQLite::Database database = storage::OpenDatabase(path, key, storage::Access::ReadOnly);
        SQLite::Statement rows(database,
                               "SELECT Content, ContentDigitalSignature, Published, Created, "
                               "Modified, Name, Action, OtherDigitalSignature FROM Entry");
        while (rows.executeStep()) {
            const SQLite::Column content = rows.getColumn(0);
            Bytes digest(kDigestSize);
            if (content.isBlob()) {
                const auto* bytes = static_cast<const unsigned char*>(content.getBlob());
                DigestBuffer(digest.data(), bytes, static_cast<std::size_t>(content.getBytes()));
                if (!IsDigestOf(digest, rows.getColumn(1))) {
                    return false;
                }
            } else if (!content.isNull()) {
                return false;
            }
            if (!rows.getColumn(2).isInteger()) {
                return false;
            }
            for (int text = 3; text <= 6; ++text) {
                if (!rows.getColumn(text).isText() && !rows.getColumn(text).isNull()) {
                    return false;
                }
            }
            DigestEntry(digest.data(), rows.getColumn(2).getInt(), Text(rows.getColumn(3)),
                        Text(rows.getColumn(4)), Text(rows.getColumn(5)), Text(rows.getColumn(6)));
            if (!IsDigestOf(digest, rows.getColumn(7))) {
                return false;
            }
        }
        return true;
    } catch (const SQLite::Exception&) {
        return false;
    }
}

// True when the record file an import of `source` leaves must verify: the
// source is a foreign file (its bytes become newly signed content), or a
// database whose entries all verify (the import carries entries and their
// digests over unchanged). The kind is told as the import tells it: a
// database under the key prefix, else one without a key, else foreign.
bool MustVerifyAfterImport(const std::string& source) {
    for (const std::wstring& key : {GetKeyPrefix(), std::wstring()}) {
        try {
            SQLite::Database probe = storage::OpenDatabase(source, key, storage::Access::ReadOnly);
            probe.tableExists("DBVersion");
        } catch (const SQLite::Exception& failure) {
            if ((failure.getErrorCode() & 0xff) == SQLITE_NOTADB) {
                continue;
            }
            return false;
        }
        return EntriesVerify(source, key);
    }
    return true;
}

// True when the audit log at `path` still holds the events `before` and
// holds more after them.
bool GainedEvents(const std::wstring& path, const std::vector<test::StoredEvent>& before) {
    try {
        const std::vector<test::StoredEvent> after = test::ReadEvents(path);
        if (after.size() <= before.size()) {
            return false;
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (after[i].id != before[i].id || after[i].digest != before[i].digest) {
                return false;
            }
        }
        return true;
    } catch (const SQLite::Exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The key prefix of the vectors (tests/data/), so that their exports read as
    // own-format files.
    setenv("NORVAK_KEY_PREFIX", "abcdefg", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Start start;
    const fs::path& folder = start.folder.path();
    for (const auto& item : fs::directory_iterator(folder)) {
        fs::remove(item.path());
    }
    Bytes source;
    if (size > 0) {
        source.assign(data + 1, data + size);
        if ((data[0] & 1) != 0) {
            fuzz::EncryptIfPlain(source, platform::ToUtf8(GetKeyPrefix()));
        }
    }
    test::WriteBytes(folder / "record.nvk", start.recordBytes);
    test::WriteBytes(folder / "audit.log", start.logBytes);
    test::WriteBytes(folder / "source", source);

    // Looking into the file from elsewhere writes nothing and makes nothing.
    try {
        (void)SurveyFile(start.folder.File("source"));
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    Require(test::ReadBytes(folder / "source") == source, "looking into a file changed it");
    Require(std::distance(fs::directory_iterator(folder), fs::directory_iterator()) == 3,
            "looking into a file made a file");

    Record record;
    record.Path = start.folder.File("record.nvk");
    bool imported = false;
    try {
        record.Import(start.folder.File("source"));
        imported = true;
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    if (!imported) {
        Require(ReadAfterRollBack(folder / "record.nvk") == start.recordBytes,
                "a failed import changed the record file");
        Require(ReadAfterRollBack(folder / "audit.log") == start.logBytes,
                "a failed import changed the audit log");
        return 0;
    }
    Require(GainedEvents(start.folder.File("audit.log"), start.events),
            "an import left the audit log without new events after the old ones");
    int verified = -1;
    try {
        verified = record.Verify();
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    Require(verified == 0 || !MustVerifyAfterImport((folder / "source").string()),
            "an import of sound entries left a record file that does not verify");
    try {
        (void)record.Load(true);
        (void)record.Load(false);
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    return 0;
}
