// Writes the crafted record files (support/CraftedFiles.h) into a folder for
// the tool's checks: each under the database key (NAME.nvk), the key prefix
// (NAME.export.nvk) and no key (NAME.plain.nvk).
//
//   craft-record-files FOLDER [PAGE_SIZE [DEPTH]]
//     PAGE_SIZE: the page size of the files (default: the library's own)
//     DEPTH: the pages of the deep tree's chain (default 240)
//
// The key prefix comes from NORVAK_KEY_PREFIX (default: the tests' own,
// abcdefg), the application key part from NORVAK_APP_KEY (default "hij").
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/Text.h"
#include "support/CraftedFiles.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
    using namespace Norvak;
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: craft-record-files FOLDER [PAGE_SIZE [DEPTH]]\n");
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        const std::size_t pageSize = argc > 2 ? std::stoul(argv[2]) : 0;
        const std::size_t depth = argc > 3 ? std::stoul(argv[3]) : 240;
        const char* appKey = std::getenv("NORVAK_APP_KEY");
        test::TempFolder work;
        Initialize(platform::FromUtf8(appKey != nullptr ? appKey : "hij"), work.File("audit.log"));
        const std::vector<unsigned char> plain = test::PlainRecord(work, pageSize);
        for (const test::CraftedCase& c : test::CraftedCases()) {
            const auto crafted = test::Crafted(c.craft, plain, depth);
            const std::string name = c.name;
            test::WriteBytes(folder / (name + ".nvk"), test::Encrypted(crafted, GetKey(), c.craft));
            test::WriteBytes(folder / (name + ".export.nvk"),
                             test::Encrypted(crafted, GetKeyPrefix(), c.craft));
            test::WriteBytes(folder / (name + ".plain.nvk"),
                             test::Encrypted(crafted, L"", c.craft));
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "craft-record-files: %s\n", failure.what());
        return 1;
    }
    return 0;
}
