// Record::Import of arbitrary files into a record file with a published
// version and a saved working copy; afterwards the record file is verified
// and loaded. Every failure must come as one of the library's exceptions.
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>
#include <stdlib.h>

#include <SQLiteCpp/Exception.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

using namespace Norvak;
namespace fs = std::filesystem;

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
    }
    test::TempFolder folder;
    std::vector<unsigned char> recordBytes;
    std::vector<unsigned char> logBytes;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The key prefix of the shared vectors, so that their exports read as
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
    test::WriteBytes(folder / "record.nvk", start.recordBytes);
    test::WriteBytes(folder / "audit.log", start.logBytes);
    test::WriteBytes(folder / "source", std::vector<unsigned char>(data, data + size));

    Record record;
    record.Path = start.folder.File("record.nvk");
    try {
        record.Import(start.folder.File("source"));
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    try {
        record.Verify();
        record.Load(true);
        record.Load(false);
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    return 0;
}
