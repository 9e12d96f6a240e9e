// Record::Verify and Record::Load of vector record files with pages
// corrupted: the first input byte picks the file, every further five bytes
// XOR one byte of it (two bytes page, two bytes offset in the page, one
// byte mask). Content that Load returns must be content the file held: a
// corrupted file may fail, never give other bytes. When Verify() still finds
// every entry sound, Load must give exactly what it gave before the damage:
// the working copy and the earliest published version (or fail). The read
// API must agree with itself: History's verdicts are Verify(id)'s, an entry
// that LoadEntry gives is held and has History's SHA-256, and SurveyFile
// changes no byte and sees what History sees.
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <stdlib.h>

#include <SQLiteCpp/Exception.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace {

using namespace Norvak;
using Bytes = std::vector<unsigned char>;

struct Vector {
    const char* name;
    std::size_t pageSize;
};

// Files under the database key "abcdefghij".
const Vector kVectors[] = {{"legacy-1024.nvk", 1024},
                           {"legacy-4096.nvk", 4096},
                           {"legacy-512.nvk", 512},
                           {"current-4096.nvk", 4096},
                           {"tampered-content-1024.nvk", 1024}};
constexpr std::size_t kVectorCount = sizeof kVectors / sizeof kVectors[0];

// Row i's content in every vector file: a linear congruential generator
// seeded with 1000 + (i - 1).
Bytes VectorContent(std::uint32_t row, std::size_t size) {
    Bytes bytes(size);
    std::uint32_t x = 1000 + (row - 1);
    for (auto& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

struct Files {
    Files() {
        for (const auto& vector : kVectors) {
            originals.push_back(test::ReadBytes(test::VectorsDir() / vector.name));
            if (originals.back().empty()) {
                std::abort();  // NORVAK_VECTORS_DIR does not name the vectors
            }
        }
    }
    test::TempFolder folder;
    std::vector<Bytes> originals;
    // Rows 1 and 2 are published, row 3 is the working copy.
    const std::vector<Bytes> contents = {VectorContent(1, 5), VectorContent(2, 3000),
                                         VectorContent(3, 70000)};
    const Bytes& Undamaged(bool published) const { return contents[published ? 0 : 2]; }
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "CorruptRecordFuzzer: %s\n", what);
    std::abort();
}

// Runs `read`; false when it failed as a damaged file may make it fail.
template <typename Read>
bool Tried(Read&& read) {
    try {
        read();
        return true;
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    return false;
}

bool IsHeld(const Bytes& loaded, const std::vector<Bytes>& contents) {
    for (const auto& content : contents) {
        if (loaded == content) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("NORVAK_KEY_PREFIX", "abcdefg", 1);
    if (!SetApplicationKeyPart(L"hij")) {
        Fail("the key part was refused");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Files files;
    if (size == 0) {
        return 0;
    }
    const std::size_t which = data[0] % kVectorCount;
    Bytes bytes = files.originals[which];
    const std::size_t pageSize = kVectors[which].pageSize;
    const std::size_t pages = bytes.size() / pageSize;
    for (std::size_t at = 1; at + 5 <= size; at += 5) {
        const std::size_t page = ((std::size_t{data[at]} << 8) | data[at + 1]) % pages;
        const std::size_t offset = ((std::size_t{data[at + 2]} << 8) | data[at + 3]) % pageSize;
        bytes[page * pageSize + offset] ^= data[at + 4] != 0 ? data[at + 4] : 1;
    }
    const std::filesystem::path file = files.folder.path() / "record.nvk";
    test::WriteBytes(file, bytes);
    std::filesystem::remove(file.string() + "-journal");

    Record record;
    record.Path = files.folder.File("record.nvk");
    int verified = -1;  // until Verify() answers
    try {
        verified = record.Verify();
    } catch (const Exception&) {
    } catch (const SQLite::Exception&) {
    }
    int byId[4] = {-2, -2, -2, -2};  // -2 until Verify(id) answers
    for (int id = 1; id <= 3; ++id) {
        Tried([&] { byId[id] = record.Verify(id); });
    }

    std::vector<EntryInfo> history;
    const bool listed = Tried([&] { history = record.History(); });
    for (const EntryInfo& entry : history) {
        const int failed = (entry.contentMatches ? 0 : 1) | (entry.fieldsMatch ? 0 : 2);
        if (entry.id >= 1 && entry.id <= 3 && byId[entry.id] >= 0 && byId[entry.id] != failed) {
            Fail("History and Verify(id) disagree on an entry");
        }
        Bytes loaded;
        if (entry.id < 1 || entry.id > 3 ||
            !Tried([&] { loaded = record.LoadEntry(static_cast<int>(entry.id)); })) {
            continue;
        }
        if (!IsHeld(loaded, files.contents)) {
            Fail("LoadEntry gave bytes the file never held");
        }
        std::array<unsigned char, kDigestSize> digest;
        DigestBuffer(digest.data(), loaded.data(), loaded.size());
        if (entry.contentSha256 != digest) {
            Fail("LoadEntry gave other content than History hashed");
        }
    }

    FileSurvey survey;
    if (Tried([&] { survey = SurveyFile(record.Path); })) {
        if (listed && survey.entries.size() != history.size()) {
            Fail("SurveyFile and History see different entries");
        }
    }
    if (test::ReadBytes(file) != bytes) {
        Fail("reading changed the file");
    }
    for (bool published : {true, false}) {
        Bytes loaded;
        try {
            loaded = record.Load(published);
        } catch (const Exception&) {
            continue;
        } catch (const SQLite::Exception&) {
            continue;
        }
        if (verified == 0 && loaded != files.Undamaged(published)) {
            std::fprintf(stderr,
                         "CorruptRecordFuzzer: Load(%d) of a file that verifies gave "
                         "other bytes than before the damage\n",
                         published);
            std::abort();
        }
        if (!IsHeld(loaded, files.contents)) {
            std::fprintf(stderr, "CorruptRecordFuzzer: Load(%d) gave bytes the file never held\n",
                         published);
            std::abort();
        }
    }
    return 0;
}
