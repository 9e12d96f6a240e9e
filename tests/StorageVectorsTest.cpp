// The record files of the vectors folder, written by an independent
// implementation of the page format: the storage layer must read each of
// them, and write pages exactly as they are on disk.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <norvak/Keys.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "storage/Database.h"
#include "storage/vfs/PageCipher.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// kNone files are only checked for the SQLite header and page size; kCurrent files decrypt like
// the others, but their page 1 is left out of the re-encryption comparison.
enum class Scheme { kNone, kLegacy, kCurrent };

// One vector on disk. fileBytes is the exact raw size and must be a whole number of pageSize
// pages. keyUtf8Hex is the expected lowercase hex of the key's UTF-8 bytes. owner and computerId
// are the single values of the Owner and ComputerID tables.
struct VectorFile {
    const char* name;
    const wchar_t* key;
    const char* keyUtf8Hex;
    Scheme scheme;
    std::size_t pageSize;
    std::size_t fileBytes;
    const wchar_t* owner;
    const wchar_t* computerId;
    // Row 2's content and row 3's name were changed behind their digests.
    bool tampered;
};

// Each row gives one instance of every VectorFileTest test, named after its file with each
// non-alphanumeric character turned to '_'. For example, "legacy-1024.nvk" becomes
// legacy_1024_nvk.
const VectorFile kVectorFiles[] = {
    {"legacy-1024.nvk", L"abcdefghij", "6162636465666768696a", Scheme::kLegacy, 1024, 80896,
     L"labuser", L"compid", false},
    {"legacy-4096.nvk", L"abcdefghij", "6162636465666768696a", Scheme::kLegacy, 4096, 94208,
     L"labuser", L"compid", false},
    {"legacy-512.nvk", L"abcdefghij", "6162636465666768696a", Scheme::kLegacy, 512, 77824,
     L"labuser", L"compid", false},
    {"current-4096.nvk", L"abcdefghij", "6162636465666768696a", Scheme::kCurrent, 4096, 94208,
     L"labuser", L"compid", false},
    {"prefix-only-1024.nvk", L"abcdefg", "61626364656667", Scheme::kLegacy, 1024, 80896,
     L"otheruser", L"othercomputer", false},
    {"unicode-key-1024.nvk", L"schl\u00fcssel\u2713", "7363686cc3bc7373656ce29c93", Scheme::kLegacy,
     1024, 80896, L"labuser", L"compid", false},
    {"long-key-1024.nvk", L"abcdefghijklmnopqrstuvwxyz0123456789ABCD",
     "6162636465666768696a6b6c6d6e6f707172737475767778797a3031323334353637383941424344",
     Scheme::kLegacy, 1024, 80896, L"labuser", L"compid", false},
    {"plain-1024.nvk", L"", "", Scheme::kNone, 1024, 80896, L"labuser", L"", false},
    {"tampered-content-1024.nvk", L"abcdefghij", "6162636465666768696a", Scheme::kLegacy, 1024,
     147456, L"labuser", L"compid", true},
};

// The expected values of one Entry row. Content is checked by its length and the lowercase hex
// SHA-256 in contentSha256, not byte by byte. Dates are compared as the stored strings, and names
// as wide strings after UTF-8 decoding.
struct EntryRow {
    int id;
    int published;
    std::size_t contentBytes;
    const char* contentSha256;
    const char* created;
    const char* modified;
    const wchar_t* name;
    const wchar_t* action;
};

// The same three entries stand in every file.
const EntryRow kEntryRows[] = {
    {1, 1, 5, "05839e023d61edd57b9c9bc0a886f7db1447aed58837e7d00e006015a3fb6eb0",
     "2010-03-04 17:05:09", "2010-03-04 17:06:10", L"labuser", L"Published"},
    {2, 1, 3000, "fb59d34676961cecf6a12f1119d6c5e07709f3ccb96b3aae18398801eaa61c24",
     "2010-03-04 17:06:11", "2010-03-05 08:00:00", L"labuser", L"Published"},
    {3, 0, 70000, "cf50bdc38a7e3a1630e08bcbb0a8661a110c178411bfc20dcb8418a09dd7be2c",
     "2010-03-05 08:00:01", "2010-03-05 09:30:00", L"Zo\u00eb O'Brien", L"Modified"},
};

// The string literal fills all 16 bytes with its terminating NUL. A memcmp over sizeof therefore
// checks that NUL at offset 15 too.
constexpr char kSqliteMagic[16] = "SQLite format 3";

// Emits two lowercase digits per byte, high nibble first. For example, byte 0xA5 gives "a5". A
// size of zero gives an empty string.
std::string Hex(const void* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        auto byte = static_cast<const unsigned char*>(data)[i];
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

std::string Hex(const std::string& bytes) {
    return Hex(bytes.data(), bytes.size());
}
std::string Hex(const storage::Block& block) {
    return Hex(block.data(), block.size());
}

// Yields 64 hex digits, the same form as contentSha256 in kEntryRows.
std::string Sha256Hex(const std::string& bytes) {
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(
        digest, reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return Hex(digest, sizeof digest);
}

// Reads the big-endian 16-bit page size at header offsets 16 and 17. The stored value 1 means
// 65536, which does not fit in 16 bits. For example, bytes 0x04 0x00 give 1024.
std::size_t PageSizeField(const unsigned char* header) {
    std::size_t size = (std::size_t{header[16]} << 8) | header[17];
    return size == 1 ? 65536 : size;
}

// Uses getBytes for the length instead of a terminator, so content holding zero bytes comes back
// whole.
std::string ColumnBytes(const SQLite::Column& column) {
    return std::string(static_cast<const char*>(column.getBlob()),
                       static_cast<std::size_t>(column.getBytes()));
}

// The table name is pasted into the SQL, so only fixed names are passed. A wrong row count is
// reported but the first val is still returned.
std::wstring SingleValue(SQLite::Database& db, const std::string& table) {
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM " + table).getInt(), 1) << table;
    return platform::FromUtf8(db.execAndGet("SELECT val FROM " + table).getString());
}

// Checks everything a reader of the record file sees: the file is sound,
// its rows are the expected ones, and each stored digest matches the one
// recomputed from the stored values (except where the file was tampered).
void ExpectRecordFile(SQLite::Database& db, const VectorFile& file) {
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    EXPECT_EQ(static_cast<std::size_t>(db.execAndGet("PRAGMA page_size").getInt()), file.pageSize);
    EXPECT_EQ(SingleValue(db, "Owner"), file.owner);
    EXPECT_EQ(SingleValue(db, "ComputerID"), file.computerId);

    SQLite::Statement query(
        db,
        "SELECT id, Published, Content, Created, Modified, Name, Action, "
        "ContentDigitalSignature, OtherDigitalSignature FROM Entry ORDER BY id");
    // count indexes kEntryRows in step with the rows read. The ASSERT_LT stops before indexing
    // past the table if the file holds extra rows, and the check after the loop catches missing
    // ones.
    std::size_t count = 0;
    for (; query.executeStep(); ++count) {
        ASSERT_LT(count, std::size(kEntryRows));
        const EntryRow& row = kEntryRows[count];
        SCOPED_TRACE("row " + std::to_string(row.id));
        // Tampering is tied to fixed ids: row 2's content and row 3's name.
        const bool contentTampered = file.tampered && row.id == 2;
        const bool entryTampered = file.tampered && row.id == 3;

        const int published = query.getColumn(1).getInt();
        const std::string content = ColumnBytes(query.getColumn(2));
        const std::string created = query.getColumn(3).getString();
        const std::string modified = query.getColumn(4).getString();
        const std::wstring name = platform::FromUtf8(query.getColumn(5).getString());
        const std::wstring action = platform::FromUtf8(query.getColumn(6).getString());
        EXPECT_EQ(query.getColumn(0).getInt(), row.id);
        EXPECT_EQ(published, row.published);
        if (contentTampered) {
            EXPECT_EQ(content, "altered");
        } else {
            EXPECT_EQ(content.size(), row.contentBytes);
            EXPECT_EQ(Sha256Hex(content), row.contentSha256);
        }
        EXPECT_EQ(created, row.created);
        EXPECT_EQ(modified, row.modified);
        // The tampered file stores "mallory" in place of row 3's expected name.
        EXPECT_EQ(name, entryTampered ? L"mallory" : row.name);
        EXPECT_EQ(action, row.action);

        // Both digests are recomputed from the values read, not from kEntryRows. So a tampered
        // value yields a digest that differs from the one stored beside it.
        unsigned char contentDigest[kDigestSize];
        DigestBuffer(contentDigest, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size());
        unsigned char entryDigest[kDigestSize];
        DigestEntry(entryDigest, published, platform::FromUtf8(created),
                    platform::FromUtf8(modified), name, action);
        const std::string storedContentDigest = ColumnBytes(query.getColumn(7));
        const std::string storedEntryDigest = ColumnBytes(query.getColumn(8));
        ASSERT_EQ(storedContentDigest.size(), kDigestSize);
        ASSERT_EQ(storedEntryDigest.size(), kDigestSize);
        // Comparing the match against !tampered makes the test fail both when a clean row's digest
        // differs and when a tampered row's digest still matches.
        EXPECT_EQ(std::memcmp(contentDigest, storedContentDigest.data(), kDigestSize) == 0,
                  !contentTampered);
        EXPECT_EQ(std::memcmp(entryDigest, storedEntryDigest.data(), kDigestSize) == 0,
                  !entryTampered);
    }
    EXPECT_EQ(count, std::size(kEntryRows));
}

// Each test gets its own tmp_ folder, and every copy it opens is placed there.
class VectorFileTest : public testing::TestWithParam<VectorFile> {
  protected:
    // The vectors stay as they are: tests open copies.
    std::wstring CopyOfVector() const {
        const fs::path copy = tmp_.path() / GetParam().name;
        fs::copy_file(test::VectorsDir() / GetParam().name, copy);
        // Sets owner read and write on the copy whatever mode the vector file has, so the storage
        // layer can open it for writing.
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        return platform::FromUtf8(copy.string());
    }

    test::TempFolder tmp_;
};

TEST_P(VectorFileTest, OpensUnderItsKeyWithExpectedRowsAndDigests) {
    const VectorFile& file = GetParam();
    // Checks the key's UTF-8 conversion on its own first, so an encoding fault shows apart from a
    // decryption fault.
    EXPECT_EQ(Hex(platform::ToUtf8(file.key)), file.keyUtf8Hex);
    SQLite::Database db = storage::OpenDatabase(CopyOfVector(), file.key);
    ExpectRecordFile(db, file);
}

TEST_P(VectorFileTest, PagesDecryptAndEncryptAgainToTheFileBytes) {
    const VectorFile& file = GetParam();
    // Reads the vector itself rather than a copy, because this test never writes it.
    const std::vector<unsigned char> raw = test::ReadBytes(test::VectorsDir() / file.name);
    ASSERT_EQ(raw.size(), file.fileBytes);
    ASSERT_EQ(raw.size() % file.pageSize, 0u);
    if (file.scheme == Scheme::kNone) {
        EXPECT_EQ(std::memcmp(raw.data(), kSqliteMagic, sizeof kSqliteMagic), 0);
        EXPECT_EQ(PageSizeField(raw.data()), file.pageSize);
        return;
    }

    storage::PageCipher cipher(storage::DeriveKey(platform::ToUtf8(file.key)));
    // Only the first 32 raw bytes are passed, so the page size must be recoverable from the start
    // of the encrypted page 1.
    EXPECT_EQ(cipher.PageSizeOfFirstPage(raw.data(), 32), file.pageSize);
    std::vector<unsigned char> plain = raw;
    // Pages are numbered from 1, and page n starts at (n - 1) * pageSize. For example, legacy-1024
    // has 80896 / 1024 = 79 pages, the last at offset 79872.
    const auto pages = static_cast<std::uint32_t>(raw.size() / file.pageSize);
    for (std::uint32_t page = 1; page <= pages; ++page) {
        cipher.Decrypt(page, plain.data() + (page - 1) * file.pageSize, file.pageSize);
    }
    EXPECT_EQ(std::memcmp(plain.data(), kSqliteMagic, sizeof kSqliteMagic), 0);
    EXPECT_EQ(PageSizeField(plain.data()), file.pageSize);
    if (file.scheme == Scheme::kCurrent) {
        // Header bytes 16..23 stand in the clear in the file itself.
        EXPECT_EQ(std::memcmp(raw.data() + 16, plain.data() + 16, 8), 0);
    }

    // We write every page, page 1 included, in the legacy layout. Page 1 of
    // a file in the current layout is the one page we would write otherwise.
    std::vector<unsigned char> written = plain;
    for (std::uint32_t page = 1; page <= pages; ++page) {
        // Encrypts the decrypted pages again, page by page with the same numbers, to be compared
        // with the raw file.
        cipher.Encrypt(page, written.data() + (page - 1) * file.pageSize, file.pageSize);
    }
    // For current-4096 the comparison covers bytes 4096 to 94208; for every other scheme it covers
    // the whole file.
    const std::size_t from = file.scheme == Scheme::kCurrent ? file.pageSize : 0;
    EXPECT_TRUE(std::equal(written.begin() + from, written.end(), raw.begin() + from));

    // The pages decrypted outside SQLite make the same database, in the clear.
    const fs::path plainCopy = tmp_.path() / "decrypted.db";
    // The decrypted buffer becomes a new file. ExpectRecordFile must find on it the same rows and
    // digests that OpenDatabase gives under the key.
    test::WriteBytes(plainCopy, plain);
    SQLite::Database db = storage::OpenDatabase(platform::FromUtf8(plainCopy.string()), L"");
    ExpectRecordFile(db, file);
}

// The name generator keeps test names to letters, digits and '_', which parameterized test names
// require.
INSTANTIATE_TEST_SUITE_P(Vectors, VectorFileTest, testing::ValuesIn(kVectorFiles),
                         [](const testing::TestParamInfo<VectorFile>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// Passwords are given as UTF-8 byte strings, the form DeriveKey takes. Each expected key is 32 hex
// digits, a 16-byte block by way of Hex.
TEST(PageCipherValuesTest, KeyDerivationMatchesTheIndependentImplementation) {
    const struct {
        std::string password;  // UTF-8 bytes
        const char* key;
    } cases[] = {
        {"abcdefghij", "3c0a3ac48d4091005ad2338dd5b6cfe7"},
        {"abcdefg", "175a76e38c32ac97836d34a57e7529bc"},
        {"schl\xC3\xBCssel\xE2\x9C\x93", "9c345361cf3d0f1419c7f2b3808aa52a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(storage::DeriveKey(c.password)), c.key) << c.password;
    }
}

// PageIv takes only the page number, while PageKey takes the derived key and the page. Page 1000
// lies beyond the page count of every vector file, so this checks values the files cannot show.
TEST(PageCipherValuesTest, PageKeysAndIvsMatchTheIndependentImplementation) {
    const storage::Block key = storage::DeriveKey("abcdefghij");
    const struct {
        std::uint32_t page;
        const char* iv;
        const char* pageKey;
    } cases[] = {
        {1, "20d7420f9c37a35dca6fe92a1c6999a9", "264c4d26b9a2086762830c3900bbd6f6"},
        {2, "b2547aac5270eef583e1d267a725d988", "e68b584b37dd25ea4b11cbde25e6feb0"},
        {1000, "fca0bda904208d25dabb12dc671b89ab", "2533b2950e389ef34f2ba0ad3da7d8af"},
    };
    for (const auto& c : cases) {
        // Streaming the page number into the message tells which case failed, since the three
        // cases run in one loop.
        EXPECT_EQ(Hex(storage::PageIv(c.page)), c.iv) << "page " << c.page;
        EXPECT_EQ(Hex(storage::PageKey(key, c.page)), c.pageKey) << "page " << c.page;
    }
}

}  // namespace
}  // namespace Norvak
