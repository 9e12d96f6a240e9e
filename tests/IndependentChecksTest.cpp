// Checks of the bytes the library writes against bytes computed here with
// Crypto++ and plain SQLite alone: audit event digests rebuilt by hand, and
// record files decrypted page by page without the library's page cipher.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "storage/vfs/PageCipher.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

using Bytes = std::vector<unsigned char>;
using Key16 = std::array<unsigned char, 16>;

void AppendLe32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

// Each character as UTF-16LE code units; above U+FFFF as a surrogate pair.
void AppendUtf16Le(Bytes& out, const std::wstring& text) {
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<unsigned char>(u & 0xff));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (wchar_t c : text) {
        auto point = static_cast<std::uint32_t>(c);
        if (point > 0xffff) {
            point -= 0x10000;
            unit(0xd800 + (point >> 10));
            unit(0xdc00 + (point & 0x3ff));
        } else {
            unit(point);
        }
    }
}

Bytes Sha256(const Bytes& data) {
    Bytes digest(CryptoPP::SHA256::DIGESTSIZE);
    CryptoPP::SHA256().CalculateDigest(digest.data(), data.data(), data.size());
    return digest;
}

Key16 Md5(const Bytes& data) {
    Key16 digest;
    CryptoPP::Weak::MD5().CalculateDigest(digest.data(), data.data(), data.size());
    return digest;
}

// Page key: MD5 of (K, page number little-endian, "sAlT").
Key16 PageKeyOf(const Key16& key, std::uint32_t page) {
    Bytes message(key.begin(), key.end());
    AppendLe32(message, page);
    message.insert(message.end(), {0x73, 0x41, 0x6C, 0x54});
    return Md5(message);
}

// IV: MD5 of four steps of the z-sequence seeded with page + 1.
Key16 PageIvOf(std::uint32_t page) {
    Bytes message;
    std::int64_t z = std::int64_t{page} + 1;
    for (int i = 0; i < 4; ++i) {
        std::int64_t q = z / 52774;
        z = 40692 * (z - 52774 * q) - 3791 * q;
        if (z < 0) {
            z += 2147483399;
        }
        AppendLe32(message, static_cast<std::uint32_t>(z));
    }
    return Md5(message);
}

// K for a key text (ASCII here, so its UTF-8 bytes are its characters).
Key16 KeyOf(const std::wstring& text) {
    std::string password;
    for (wchar_t c : text) {
        EXPECT_LT(static_cast<std::uint32_t>(c), 0x80u);
        password.push_back(static_cast<char>(c));
    }
    storage::Block block = storage::DeriveKey(password);
    Key16 key;
    std::copy(block.begin(), block.end(), key.begin());
    return key;
}

// Every page of an encrypted database file decrypted in the legacy layout;
// the page size comes from the decrypted header of page 1.
Bytes DecryptFile(const Bytes& file, const Key16& key) {
    auto decryptPage = [&](std::uint32_t page, const unsigned char* in, unsigned char* out,
                           std::size_t size) {
        Key16 pageKey = PageKeyOf(key, page);
        Key16 iv = PageIvOf(page);
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbc(pageKey.data(), pageKey.size(),
                                                          iv.data());
        cbc.ProcessData(out, in, size);
    };
    Bytes plain(file.size());
    if (file.size() < 32) {
        ADD_FAILURE() << "file too short: " << file.size();
        return plain;
    }
    decryptPage(1, file.data(), plain.data(), 32);
    std::size_t pageSize = (std::size_t{plain[16]} << 8) | plain[17];
    pageSize = pageSize == 1 ? 65536 : pageSize;
    if (pageSize < 512 || file.size() % pageSize != 0) {
        ADD_FAILURE() << "page size " << pageSize << " does not divide " << file.size();
        return plain;
    }
    for (std::size_t offset = 0; offset < file.size(); offset += pageSize) {
        decryptPage(static_cast<std::uint32_t>(offset / pageSize + 1), file.data() + offset,
                    plain.data() + offset, pageSize);
    }
    return plain;
}

std::size_t PageSizeOf(const Bytes& plain) {
    std::size_t size = (std::size_t{plain[16]} << 8) | plain[17];
    return size == 1 ? 65536 : size;
}

bool Contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Runs `sql` on a plain database through SQLite's own unix VFS and returns
// the first column of the first row as bytes.
Bytes PlainQuery(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    Bytes result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, "unix") != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return result;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else if (sqlite3_step(statement) == SQLITE_ROW) {
        auto data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
        result.assign(data, data + sqlite3_column_bytes(statement, 0));
    } else {
        ADD_FAILURE() << sql << ": no row (" << sqlite3_errmsg(db) << ")";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class IndependentChecksTest : public ::testing::Test {
  protected:
    void SetUp() override { Initialize(L"hij", folder_.File("audit.log")); }

    test::TempFolder folder_;
};

TEST_F(IndependentChecksTest, AuditEventDigestsRebuiltByHand) {
    const std::wstring details[] = {
        L"plain ascii",
        L"Zoë, Straße, Ωμέγα \u20ac",
        L"beyond the basic plane: \U0001F600 and \U00010348 end",
        L"",
    };
    for (int i = 0; i < 4; ++i) {
        LogEvent(details[i], 7 + i * 1000);
    }
    Record record(folder_.File("record.nvk"), true);
    record.Save({1, 2, 3});

    auto events = test::ReadEvents(folder_.File("audit.log"));
    ASSERT_GE(events.size(), 6u);
    bool sawDetail[4] = {};
    for (const auto& event : events) {
        Bytes message;
        AppendLe32(message, static_cast<std::uint32_t>(event.eventType));
        AppendUtf16Le(message, event.detail);
        AppendUtf16Le(message, event.name);
        AppendUtf16Le(message, event.created);
        EXPECT_EQ(event.digest, Sha256(message)) << "event " << event.id;
        for (int i = 0; i < 4; ++i) {
            sawDetail[i] |= event.detail == details[i] && event.eventType == 7 + i * 1000;
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(sawDetail[i]) << "event " << i << " not stored as logged";
    }
    // The encoder itself: one character above U+FFFF is a surrogate pair.
    Bytes pair;
    AppendUtf16Le(pair, L"\U0001F600");
    EXPECT_EQ(pair, (Bytes{0x3d, 0xd8, 0x00, 0xde}));
}

TEST_F(IndependentChecksTest, EveryPageOfALargeRecordDecryptsByHand) {
    // Content that differs from page to page, large enough for over 1,000
    // pages of 4 KiB.
    Bytes content(5'000'000);
    std::uint32_t state = 12345;
    for (auto& byte : content) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    Record record(folder_.File("large.nvk"), true);
    record.Save(content);

    Bytes plain = DecryptFile(test::ReadBytes(folder_.path() / "large.nvk"), KeyOf(GetKey()));
    ASSERT_GE(plain.size(), 32u);
    EXPECT_EQ(std::memcmp(plain.data(), "SQLite format 3", 16), 0);
    EXPECT_GT(plain.size() / PageSizeOf(plain), 1000u);

    const auto plainPath = folder_.path() / "plain.db";
    test::WriteBytes(plainPath, plain);
    EXPECT_EQ(AsText(PlainQuery(plainPath.string(), "PRAGMA integrity_check")), "ok");
    EXPECT_TRUE(PlainQuery(plainPath.string(), "SELECT Content FROM Entry WHERE Published = 0") ==
                content);
}

// A record file whose published versions and working copy each hold one
// marker repeated, so whole markers sit in every page a content occupies; an
// own-format import of its export must keep the newest published version and
// the working copy and wipe the others.
class OwnFormatImportTest : public IndependentChecksTest {
  protected:
    void SetUp() override {
        IndependentChecksTest::SetUp();
        auto contentOf = [](const std::string& marker) {
            Bytes content;
            while (content.size() < 20'000) {
                content.insert(content.end(), marker.begin(), marker.end());
            }
            return content;
        };
        Record source(folder_.File("source.nvk"), true);
        for (const auto& marker : {leftOut_[0], leftOut_[1], kept_[0]}) {
            source.Save(contentOf(marker));
            source.Publish();
        }
        source.Save(contentOf(kept_[1]));
        source.Export(folder_.File("export.nvk"));
    }

    // Imports the export into `record`, then searches every page of the
    // record file, free pages included.
    void ExpectOnlyKeptMarkers(Record& record) {
        record.Import(folder_.File("export.nvk"));
        Bytes plain = DecryptFile(test::ReadBytes(platform::ToUtf8(record.Path)), KeyOf(GetKey()));
        ASSERT_GE(plain.size(), 16u);
        EXPECT_EQ(std::memcmp(plain.data(), "SQLite format 3", 16), 0);
        for (const auto& marker : leftOut_) {
            EXPECT_FALSE(Contains(plain, marker)) << marker;
        }
        for (const auto& marker : kept_) {
            EXPECT_TRUE(Contains(plain, marker)) << marker;
        }
    }

    const std::string leftOut_[2] = {"<first-published-version>", "<second-published-version>"};
    const std::string kept_[2] = {"<newest-published-version>", "<unpublished-working-copy>"};
};

// An existing record file takes the imported rows over.
TEST_F(OwnFormatImportTest, IntoARecordFileLeavesNoBytesOfLeftOutVersions) {
    Record record(folder_.File("record.nvk"), true);
    ExpectOnlyKeptMarkers(record);
}

// Where no record file is, the imported copy becomes the record file: no
// bytes of a left-out version may come along in the unused area of a page.
TEST_F(OwnFormatImportTest, IntoANewPathLeavesNoBytesOfLeftOutVersions) {
    Record record;
    record.Path = folder_.File("record.nvk");
    ExpectOnlyKeptMarkers(record);
}

// Distinctive content through every operation that writes: no file the
// library writes holds it or the key in the clear, and content a save
// replaced, still on the record file's free pages, reaches no export, copy
// or import, whatever key those are under.
TEST_F(IndependentChecksTest, NothingInTheClearAndNoReplacedContentOnAnyCopy) {
    auto repeated = [](const std::string& marker, std::size_t size) {
        Bytes content;
        while (content.size() < size) {
            content.insert(content.end(), marker.begin(), marker.end());
        }
        return content;
    };
    const std::string replaced = "<replaced-secret>";
    const std::string kept = "<kept-content>";
    const std::string foreign = "<foreign-content>";
    Record record(folder_.File("record.nvk"), true);
    record.Save(repeated(replaced, 520'000));
    record.Save(repeated(kept, 30'000));
    record.Publish();
    record.Export(folder_.File("export.nvk"));
    Record(folder_.File("copy.nvk"), record);
    Record imported(folder_.File("imported.nvk"), true);
    imported.Import(folder_.File("export.nvk"));
    test::WriteBytes(folder_.path() / "foreign.bin", repeated(foreign, 10'000));
    record.Import(folder_.File("foreign.bin"));

    const std::string key = platform::ToUtf8(GetKey());
    std::string wideKey;
    for (wchar_t c : GetKey()) {
        wideKey += {static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
    }
    for (const auto& item : std::filesystem::directory_iterator(folder_.path())) {
        if (item.path().filename() == "foreign.bin") {
            continue;  // the user's own file
        }
        SCOPED_TRACE(item.path().filename().string());
        const Bytes bytes = test::ReadBytes(item.path());
        for (const std::string& text : {replaced, kept, foreign, key, wideKey}) {
            EXPECT_FALSE(Contains(bytes, text)) << text;
        }
    }

    // The record file keeps what a save replaced on its free pages (they
    // are not wiped, for speed), which shows the search finds it there.
    EXPECT_TRUE(Contains(
        DecryptFile(test::ReadBytes(folder_.path() / "record.nvk"), KeyOf(GetKey())), replaced));
    const struct {
        const char* name;
        std::wstring key;
    } copies[] = {
        {"export.nvk", GetKeyPrefix()}, {"copy.nvk", GetKey()}, {"imported.nvk", GetKey()}};
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.name);
        const Bytes plain =
            DecryptFile(test::ReadBytes(folder_.path() / copy.name), KeyOf(copy.key));
        EXPECT_EQ(std::memcmp(plain.data(), "SQLite format 3", 16), 0);
        EXPECT_TRUE(Contains(plain, kept));
        EXPECT_FALSE(Contains(plain, replaced));
    }
}

}  // namespace
}  // namespace Norvak
