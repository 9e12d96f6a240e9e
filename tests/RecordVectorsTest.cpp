/*
 * Checks Record against fixed vector files. Each parameterised test copies one file into a
 * temporary folder as record.nvk and reads it through Verify, Load, LoadEntry and History,
 * comparing the results with content regenerated by VectorContent and with the rows in
 * kVectorRows. A separate test uses a file whose second row has altered content and whose third
 * row has an altered field. It checks that verification, history and loading by id each report the
 * alteration, including after row 1 is deleted.
 */
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>
#include <norvak/Text.h>

#include <filesystem>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

// The three rows of every vector file: the content of row i comes from a
// linear congruential generator seeded with 1000 + (i - 1).
std::vector<unsigned char> VectorContent(std::uint32_t row, std::size_t size) {
    std::vector<unsigned char> bytes(size);
    // Row 1 starts from 1000 and row 3 from 1002; each byte is the top 8 bits of the next state,
    // with 32-bit unsigned wraparound.
    std::uint32_t x = 1000 + (row - 1);
    for (auto& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

class RecordVectorsTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        // "hij" is the application key part of the database key named in the note above
        // INSTANTIATE_TEST_SUITE_P.
        Initialize(L"hij", folder_.File("audit.log"));
        std::filesystem::copy_file(test::VectorsDir() / GetParam(), folder_.path() / "record.nvk");
        // Owner write is added so tests may change the copy whatever permissions the vector file
        // had.
        std::filesystem::permissions(folder_.path() / "record.nvk",
                                     std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        record_.Path = folder_.File("record.nvk");
    }

    test::TempFolder folder_;
    Record record_;
};

// Files under the database key "abcdefghij" (key prefix "abcdefg" and
// application key part "hij").
INSTANTIATE_TEST_SUITE_P(UnderTheDatabaseKey, RecordVectorsTest,
                         ::testing::Values("legacy-1024.nvk", "legacy-4096.nvk", "legacy-512.nvk",
                                           "current-4096.nvk"));

TEST_P(RecordVectorsTest, VerifiesAndLoads) {
    EXPECT_EQ(record_.Verify(), 0);
    for (int id = 1; id <= 3; ++id) {
        EXPECT_EQ(record_.Verify(id), 0) << id;
    }
    // Verify returns -1 for id 4, which no row has, while Load(true) gives row 1's 5 bytes and
    // Load(false) row 3's 70000.
    EXPECT_EQ(record_.Verify(4), -1);
    EXPECT_EQ(record_.Load(true), VectorContent(1, 5));
    EXPECT_EQ(record_.Load(false), VectorContent(3, 70000));
}

// Lowercase hex of `bytes`.
template <typename Bytes>
std::string Hex(const Bytes& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        // High nibble first, so byte 0x1f becomes "1f".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The rows every vector file holds, as the file set's manifest gives them.
struct VectorRow {
    bool published;
    const wchar_t* created;
    const wchar_t* modified;
    const wchar_t* user;
    const wchar_t* action;
    std::uint64_t size;
    const char* sha256;
};
// Index i holds row i + 1; row 2 is published but neither first nor last, and row 3 is the only
// unpublished row.
const VectorRow kVectorRows[] = {
    {true, L"2010-03-04 17:05:09", L"2010-03-04 17:06:10", L"labuser", L"Published", 5,
     "05839e023d61edd57b9c9bc0a886f7db1447aed58837e7d00e006015a3fb6eb0"},
    {true, L"2010-03-04 17:06:11", L"2010-03-05 08:00:00", L"labuser", L"Published", 3000,
     "fb59d34676961cecf6a12f1119d6c5e07709f3ccb96b3aae18398801eaa61c24"},
    {false, L"2010-03-05 08:00:01", L"2010-03-05 09:30:00", L"Zo\u00eb O'Brien", L"Modified", 70000,
     "cf50bdc38a7e3a1630e08bcbb0a8661a110c178411bfc20dcb8418a09dd7be2c"},
};

TEST_P(RecordVectorsTest, HistoryListsEveryEntryAndAnyEntryLoadsById) {
    const std::vector<EntryInfo> entries = record_.History();
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const EntryInfo& entry = entries[i];
        const VectorRow& row = kVectorRows[i];
        SCOPED_TRACE(entry.id);
        EXPECT_EQ(entry.id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(entry.published, row.published);
        EXPECT_EQ(entry.created, row.created);
        EXPECT_EQ(entry.modified, row.modified);
        EXPECT_EQ(entry.user, row.user);
        EXPECT_EQ(entry.action, row.action);
        EXPECT_EQ(entry.contentSize, row.size);
        ASSERT_TRUE(entry.contentSha256.has_value());
        EXPECT_EQ(Hex(*entry.contentSha256), row.sha256);
        // Only the stored digest's length is checked; the content hash is compared with the
        // manifest as hex.
        EXPECT_EQ(entry.storedContentDigest.size(), kDigestSize);
        EXPECT_TRUE(entry.contentMatches);
        EXPECT_TRUE(entry.fieldsMatch);
        // Version 2 of three, which Load cannot reach, is as reachable as the others.
        EXPECT_EQ(record_.LoadEntry(static_cast<int>(entry.id)),
                  VectorContent(static_cast<std::uint32_t>(entry.id), row.size));
    }
}

TEST(RecordVectorsTampered, AlterationsAreFoundAndRefused) {
    test::TempFolder folder;
    Initialize(L"hij", folder.File("audit.log"));
    std::filesystem::copy_file(test::VectorsDir() / "tampered-content-1024.nvk",
                               folder.path() / "record.nvk");
    std::filesystem::permissions(folder.path() / "record.nvk", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    Record record;
    record.Path = folder.File("record.nvk");

    // Per id: 0 for the intact row 1, 1 for row 2 whose content changed, and 2 for row 3 whose
    // fields changed; the whole file gives 1.
    EXPECT_EQ(record.Verify(), 1);
    EXPECT_EQ(record.Verify(1), 0);
    EXPECT_EQ(record.Verify(2), 1);
    EXPECT_EQ(record.Verify(3), 2);

    // The history tells the same verdicts, and what is stored now.
    const std::vector<EntryInfo> entries = record.History();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].Passed());
    EXPECT_FALSE(entries[1].contentMatches);
    EXPECT_TRUE(entries[1].fieldsMatch);
    // Row 2 now stores 7 bytes where the manifest lists 3000.
    EXPECT_EQ(entries[1].contentSize, 7u);
    EXPECT_TRUE(entries[2].contentMatches);
    EXPECT_FALSE(entries[2].fieldsMatch);
    EXPECT_EQ(entries[2].user, L"mallory");

    // By id, the altered content is refused; the others load.
    struct Case {
        int id;
        const wchar_t* refusal;  // null: loads
    };
    // Ids 4, 0 and -1 name no row and share one refusal; row 2 exists but fails its content check,
    // so it gets a different one.
    const Case cases[] = {{1, nullptr},
                          {2, L"NorvakProxy:1640"},
                          {3, nullptr},
                          {4, L"NorvakProxy:1620"},
                          {0, L"NorvakProxy:1620"},
                          {-1, L"NorvakProxy:1620"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        try {
            const auto content = record.LoadEntry(c.id);
            EXPECT_EQ(c.refusal, nullptr) << "altered or missing content was returned";
            // Row 3 loads despite its altered field, and its bytes still equal the generated
            // content.
            EXPECT_EQ(content, VectorContent(static_cast<std::uint32_t>(c.id), content.size()));
        } catch (const Exception& failure) {
            ASSERT_NE(c.refusal, nullptr) << "refused: " << ToUtf8(failure.GetText());
            EXPECT_EQ(failure.GetText(), c.refusal);
        }
    }

    // Row 2 becomes the earliest published version once row 1 is gone.
    test::Execute(record.Path, L"abcdefghij", "DELETE FROM Entry WHERE id=1");
    try {
        (void)record.Load(true);
        ADD_FAILURE() << "altered content was returned";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.GetText(), L"NorvakProxy:740");
    }
}

}  // namespace
}  // namespace Norvak
