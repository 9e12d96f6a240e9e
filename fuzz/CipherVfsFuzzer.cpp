// The page cipher VFS reading arbitrary bytes as a database under a key:
// the schema, every row of every table, an integrity check and a write.
// An input that begins like a plain database is first encrypted page by
// page under the key, so that changes to its structure reach SQLite through
// the decryption too.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "EncryptPlain.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "support/TestSupport.h"

namespace {

using namespace Norvak;

const std::string kKey = "abcdefghij";

std::string Quoted(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + '"';
}

void ReadEverything(SQLite::Database& database) {
    std::vector<std::string> tables;
    {
        SQLite::Statement schema(database, "SELECT name FROM sqlite_master WHERE type='table'");
        while (schema.executeStep()) {
            tables.push_back(schema.getColumn(0).getString());
        }
    }
    for (const auto& table : tables) {
        try {
            SQLite::Statement rows(database, "SELECT * FROM " + Quoted(table));
            while (rows.executeStep()) {
                for (int i = 0; i < rows.getColumnCount(); ++i) {
                    const SQLite::Column column = rows.getColumn(i);
                    (void)column.getBlob();
                    (void)column.getBytes();
                }
            }
        } catch (const SQLite::Exception&) {
        }
    }
    SQLite::Statement check(database, "PRAGMA integrity_check");
    while (check.executeStep()) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const test::TempFolder folder;
    static const std::wstring path = folder.File("input.nvk");
    std::vector<unsigned char> bytes(data, data + size);
    fuzz::EncryptIfPlain(bytes, kKey);
    test::WriteBytes(platform::ToUtf8(path), bytes);
    std::filesystem::remove(platform::ToUtf8(path) + "-journal");
    try {
        SQLite::Database database = storage::OpenDatabase(path, platform::FromUtf8(kKey));
        ReadEverything(database);
        database.exec("CREATE TABLE fuzz_written (x)");
        database.exec("INSERT INTO fuzz_written VALUES (randomblob(3000))");
    } catch (const SQLite::Exception&) {
    }
    return 0;
}
