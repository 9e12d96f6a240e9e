#include <gtest/gtest.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>

#include <SQLiteCpp/Database.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

using test::Snapshot;

class FileSurveyTest : public ::testing::Test {
  protected:
    // The database key "abcdefghij": the tests' key prefix "abcdefg" and the
    // key part "hij". No audit log: a survey writes no event.
    void SetUp() override { ASSERT_TRUE(SetApplicationKeyPart(L"hij")); }

    // A writable copy of the vector `name` (tests/data/) in the test's folder.
    std::wstring Vector(const char* name) {
        fs::copy_file(test::VectorsDir() / name, folder_.path() / name);
        fs::permissions(folder_.path() / name, fs::perms::owner_write, fs::perm_options::add);
        return folder_.File(name);
    }

    test::TempFolder folder_;
};

// What every vector file holds, and how each differs.
struct VectorCase {
    const char* file;
    FileKey key;
    PageLayout layout;
    std::uint32_t pageSize;
    const wchar_t* owner;
    const wchar_t* computerId;
    std::array<std::uint64_t, 3> contentSizes;
    std::array<bool, 3> contentMatches;
    std::array<bool, 3> fieldsMatch;
    const wchar_t* lastUser;
};

constexpr std::array<std::uint64_t, 3> kSizes = {5, 3000, 70000};
constexpr std::array<bool, 3> kAll = {true, true, true};

TEST_F(FileSurveyTest, ReadsEveryKindOfFileWithoutImportingIt) {
    const VectorCase cases[] = {
        {"legacy-1024.nvk", FileKey::Database, PageLayout::Legacy, 1024, L"labuser", L"compid",
         kSizes, kAll, kAll, L"Zo\u00eb O'Brien"},
        {"current-4096.nvk", FileKey::Database, PageLayout::Current, 4096, L"labuser", L"compid",
         kSizes, kAll, kAll, L"Zo\u00eb O'Brien"},
        {"prefix-only-1024.nvk", FileKey::KeyPrefix, PageLayout::Legacy, 1024, L"otheruser",
         L"othercomputer", kSizes, kAll, kAll, L"Zo\u00eb O'Brien"},
        {"plain-1024.nvk", FileKey::None, PageLayout::Plain, 1024, L"labuser", L"", kSizes, kAll,
         kAll, L"Zo\u00eb O'Brien"},
        {"tampered-content-1024.nvk",
         FileKey::Database,
         PageLayout::Legacy,
         1024,
         L"labuser",
         L"compid",
         {5, 7, 70000},
         {true, false, true},
         {true, true, false},
         L"mallory"},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.file);
        const FileSurvey survey = SurveyFile(Vector(c.file));
        EXPECT_EQ(survey.key, c.key);
        EXPECT_EQ(survey.layout, c.layout);
        EXPECT_EQ(survey.pageSize, c.pageSize);
        EXPECT_EQ(survey.owner, c.owner);
        EXPECT_EQ(survey.computerId, c.computerId);
        EXPECT_EQ(survey.seals, 0u);
        ASSERT_EQ(survey.entries.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const EntryInfo& entry = survey.entries[i];
            EXPECT_EQ(entry.id, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(entry.contentSize, c.contentSizes[i]) << entry.id;
            EXPECT_EQ(entry.contentMatches, c.contentMatches[i]) << entry.id;
            EXPECT_EQ(entry.fieldsMatch, c.fieldsMatch[i]) << entry.id;
        }
        EXPECT_EQ(survey.entries[2].user, c.lastUser);
    }
}

TEST_F(FileSurveyTest, RefusesWhatIsNotARecordFile) {
    test::WriteBytes(folder_.path() / "text.nvk", std::vector<unsigned char>(4096, 'x'));
    // A plain database with the record file's tables and one thing more.
    const std::wstring extra = Vector("plain-1024.nvk");
    {
        SQLite::Database database((folder_.path() / "plain-1024.nvk").string(),
                                  SQLite::OPEN_READWRITE);
        database.exec("CREATE TRIGGER Spy AFTER INSERT ON Entry BEGIN SELECT 1; END");
    }
    fs::create_directory(folder_.path() / "folder");
    const struct {
        std::wstring path;
        const char* code;
    } cases[] = {
        {folder_.File("text.nvk"), "NorvakProxy:1810"},
        // A record file under another installation's key.
        {Vector("unicode-key-1024.nvk"), "NorvakProxy:1810"},
        {extra, "NorvakProxy:1830"},
        {folder_.File("missing.nvk"), "NorvakProxy:1800"},
        {folder_.File("folder"), "NorvakProxy:1800"},
        // A device that would read as an empty database.
        {L"/dev/null", "NorvakProxy:1800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        EXPECT_EQ(test::ThrownText([&] { (void)SurveyFile(c.path); }), c.code);
    }
    // Without a database key even an export or a plain file is not opened.
    const std::wstring exported = Vector("prefix-only-1024.nvk");
    ASSERT_FALSE(SetApplicationKeyPart(L""));
    EXPECT_EQ(test::ThrownText([&] { (void)SurveyFile(exported); }), "NorvakProxy:1800");
}

TEST_F(FileSurveyTest, ChangesNothingAndRollsNothingBack) {
    const std::wstring path = Vector("legacy-1024.nvk");
    const auto before = Snapshot(folder_.path());
    (void)SurveyFile(path);
    EXPECT_EQ(Snapshot(folder_.path()), before);

    // A killed writer's journal is refused, not rolled back: the file and
    // the journal stay as they are.
    ASSERT_TRUE(
        test::KillInsideTransaction(path, GetKey(), "UPDATE Entry SET Content = zeroblob(100000)"));
    const auto interrupted = Snapshot(folder_.path());
    ASSERT_EQ(interrupted.count("legacy-1024.nvk-journal"), 1u);
    EXPECT_EQ(test::ThrownText([&] { (void)SurveyFile(path); }), "NorvakProxy:1800");
    EXPECT_EQ(Snapshot(folder_.path()), interrupted);
}

}  // namespace
}  // namespace Norvak
