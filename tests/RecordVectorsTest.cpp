#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>

#include <filesystem>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

// The three rows of every vector file: the content of row i comes from a
// linear congruential generator seeded with 1000 + (i - 1).
std::vector<unsigned char> VectorContent(std::uint32_t row, std::size_t size) {
    std::vector<unsigned char> bytes(size);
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
        Initialize(L"hij", folder_.File("audit.log"));
        std::filesystem::copy_file(test::VectorsDir() / GetParam(), folder_.path() / "record.nvk");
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
    EXPECT_EQ(record_.Verify(4), -1);
    EXPECT_EQ(record_.Load(true), VectorContent(1, 5));
    EXPECT_EQ(record_.Load(false), VectorContent(3, 70000));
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

    EXPECT_EQ(record.Verify(), 1);
    EXPECT_EQ(record.Verify(1), 0);
    EXPECT_EQ(record.Verify(2), 1);
    EXPECT_EQ(record.Verify(3), 2);
    // Row 2 becomes the earliest published version once row 1 is gone.
    test::Execute(record.Path, L"abcdefghij", "DELETE FROM Entry WHERE id=1");
    try {
        record.Load(true);
        ADD_FAILURE() << "altered content was returned";
    } catch (const Exception& failure) {
        EXPECT_EQ(failure.GetText(), L"NorvakProxy:740");
    }
}

}  // namespace
}  // namespace Norvak
