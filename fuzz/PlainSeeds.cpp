// Writes plain (unencrypted) copies of record files into the folder named
// by its one argument, as seeds for the fuzz targets that encrypt plain
// input themselves: every vector file (tests/data/, or NORVAK_VECTORS_DIR) that
// opens under a key named here, and two record files that the library
// writes: one with two published versions and a saved working copy, one of a
// few small pages. Exits non-zero when a copy cannot be made.
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <stdlib.h>

#include <SQLiteCpp/Exception.h>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "storage/Database.h"
#include "support/TestSupport.h"

namespace {

using namespace Norvak;
namespace fs = std::filesystem;

void WritePlainCopy(const fs::path& from, const std::wstring& key, const fs::path& to) {
    fs::remove(to);
    SQLite::Database source = storage::OpenDatabase(from.string(), key, storage::Access::ReadOnly);
    storage::CopyLivePages(source, to.string(), L"");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: PlainSeeds OUT_FOLDER\n");
        return 2;
    }
    const fs::path out = argv[1];
    setenv("NORVAK_KEY_PREFIX", "abcdefg", 1);
    try {
        fs::create_directories(out);
        const struct {
            const char* name;
            const wchar_t* key;
        } vectors[] = {
            {"legacy-1024.nvk", L"abcdefghij"},          {"legacy-4096.nvk", L"abcdefghij"},
            {"legacy-512.nvk", L"abcdefghij"},           {"current-4096.nvk", L"abcdefghij"},
            {"prefix-only-1024.nvk", L"abcdefg"},        {"plain-1024.nvk", L""},
            {"tampered-content-1024.nvk", L"abcdefghij"}};
        for (const auto& vector : vectors) {
            WritePlainCopy(test::VectorsDir() / vector.name, vector.key,
                           out / (std::string("plain-") + vector.name));
        }

        const test::TempFolder folder;
        Initialize(L"hij", folder.File("audit.log"));
        Record record(folder.File("record.nvk"), false);
        record.Save({1, 2, 3, 4, 5});
        record.Publish();
        record.Save(std::vector<unsigned char>(3000, 7));
        record.Publish();
        record.Save(std::vector<unsigned char>(70000, 9));
        WritePlainCopy(folder.path() / "record.nvk", GetKey(), out / "plain-written.nvk");
        // A few small pages only, so that many mutations land in the schema
        // and the b-trees rather than in content.
        Record small(folder.File("small.nvk"), false);
        small.Save({1, 2, 3});
        small.Publish();
        small.Save({4, 5});
        WritePlainCopy(folder.path() / "small.nvk", GetKey(), out / "plain-small.nvk");
        SQLite::Database plainSmall = storage::OpenDatabase((out / "plain-small.nvk").string(), L"",
                                                            storage::Access::ReadWrite);
        plainSmall.exec("PRAGMA page_size = 512");
        plainSmall.exec("VACUUM");
    } catch (const Exception& failure) {
        std::fprintf(stderr, "PlainSeeds: %s\n", platform::ToUtf8(failure.GetText()).c_str());
        return 1;
    } catch (const SQLite::Exception& failure) {
        std::fprintf(stderr, "PlainSeeds: %s\n", failure.what());
        return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "PlainSeeds: %s\n", failure.what());
        return 1;
    }
    return 0;
}
