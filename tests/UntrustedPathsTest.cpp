// What another user of the machine can put in a shared folder: a name that
// SQLite would read as a URI or as its in-memory database, a symbolic link where a record file or
// audit log is expected, a journal beside a record file. None of it may make the library write in
// the clear, reach another file or roll a record back.
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using test::ThrownText;

const std::vector<unsigned char> kContent(3000, 0x42);

bool IsPlainDatabase(const fs::path& file) {
    static constexpr char kMagic[16] = "SQLite format 3";
    const auto bytes = test::ReadBytes(file);
    return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

class UntrustedPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Initialize(L"hij", Path("audit.log"));
        Record record(Path("record.nvk"), false);
        record.Save(kContent);
    }

    std::wstring Path(const std::string& name) const { return folder_.File(name); }
    fs::path File(const std::string& name) const { return folder_.path() / name; }
    Record At(const std::string& name) const {
        Record record;
        record.Path = Path(name);
        return record;
    }

    test::TempFolder folder_;
};

// In the working folder, so that the names are relative as a user would
// type them.
TEST_F(UntrustedPathsTest, ANameIsNeverReadAsAUri) {
    const fs::path before = fs::current_path();
    fs::current_path(folder_.path());
    // ":memory:" is SQLite's name for a private in-memory database; here it
    // is a file, which a later handle reads back.
    Initialize(L"hij", L"file:uri.log?vfs=unix");
    bool reads = true;
    for (const wchar_t* name : {L"file:uri.nvk?vfs=unix", L":memory:"}) {
        Record record(name, false);
        record.Save(kContent);
        Record later;
        later.Path = name;
        reads = reads && later.Load(false) == kContent && later.Verify() == 0;
    }
    fs::current_path(before);

    EXPECT_TRUE(reads);
    for (const char* name : {"file:uri.log?vfs=unix", "file:uri.nvk?vfs=unix", ":memory:"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(File(name)));
        EXPECT_FALSE(IsPlainDatabase(File(name)));
    }
    EXPECT_FALSE(fs::exists(File("uri.log")));
    EXPECT_FALSE(fs::exists(File("uri.nvk")));
}

TEST_F(UntrustedPathsTest, ALinkInPlaceOfARecordFileOrAuditLogIsRefused) {
    fs::create_symlink(File("record.nvk"), File("link.nvk"));
    const auto recordBytes = test::ReadBytes(File("record.nvk"));
    const struct {
        const char* name;
        std::function<void(Record&)> operation;
        const char* text;
    } cases[] = {
        {"load", [](Record& r) { (void)r.Load(false); }, "NorvakProxy:700"},
        {"verify", [](Record& r) { (void)r.Verify(); }, "NorvakProxy:400"},
        {"owner", [](Record& r) { (void)r.GetOwner(); }, "NorvakProxy:1400"},
        {"save",
         [](Record& r) {
             r.Save({1, 2, 3});
         },
         "NorvakProxy:600"},
        {"publish", [](Record& r) { r.Publish(); }, "NorvakProxy:800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record link = At("link.nvk");
        EXPECT_EQ(ThrownText([&] { c.operation(link); }), c.text);
        EXPECT_EQ(test::ReadBytes(File("record.nvk")), recordBytes);
    }

    fs::create_symlink(File("audit.log"), File("link.log"));
    const auto logBytes = test::ReadBytes(File("audit.log"));
    Initialize(L"hij", Path("link.log"));
    EXPECT_EQ(ThrownText([&] { At("record.nvk").Save({1, 2, 3}); }), "NorvakProxy:200");
    EXPECT_EQ(ThrownText([&] { LogEvent(L"through a link", 1); }), "NorvakProxy:200");
    EXPECT_EQ(test::ReadBytes(File("audit.log")), logBytes);
    EXPECT_EQ(test::ReadBytes(File("record.nvk")), recordBytes);
}

TEST_F(UntrustedPathsTest, LinksAmongTheFoldersAboveAreFollowed) {
    fs::create_directory(File("real"));
    fs::create_directory_symlink(File("real"), File("linked"));
    Record record(Path("linked/record.nvk"), false);
    record.Save(kContent);
    EXPECT_EQ(record.Load(false), kContent);
    EXPECT_EQ(record.Verify(), 0);
}

// A journal is rolled back only when its owner could have written the
// record file anyway.
TEST_F(UntrustedPathsTest, AJournalFromSomeoneElseIsNotRolledBack) {
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> plant;  // false: cannot here
    } cases[] = {
        {"writable by others",
         [](const fs::path& journal) { return ::chmod(journal.c_str(), 0666) == 0; }},
        {"owned by another user",
         [](const fs::path& journal) {
             constexpr uid_t kNobody = 65534;
             return ::geteuid() == 0 && ::chown(journal.c_str(), kNobody, kNobody) == 0;
         }},
    };
    const fs::path journal = File("record.nvk-journal");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::KillInsideTransaction(Path("record.nvk"), GetKey(),
                                                "UPDATE Entry SET Content = zeroblob(40000)"));
        if (!c.plant(journal)) {
            fs::remove(journal);
            continue;  // not root: no other user to give the journal to
        }
        const auto recordBytes = test::ReadBytes(File("record.nvk"));
        const auto journalBytes = test::ReadBytes(journal);
        // Found at the first read, as a file that cannot be read, with EPERM
        // as the reason: the journal is not to be rolled back.
        EXPECT_EQ(ThrownText([&] { (void)At("record.nvk").Load(false); }), "NorvakProxy:715");
        EXPECT_EQ(ThrownText([&] { At("record.nvk").Save({1, 2, 3}); }), "NorvakProxy:610");
        std::error_code reason;
        try {
            (void)At("record.nvk").History();
        } catch (const Exception& failure) {
            reason = failure.Reason();
        }
        EXPECT_EQ(reason, std::errc::operation_not_permitted);
        EXPECT_EQ(test::ReadBytes(File("record.nvk")), recordBytes);
        EXPECT_EQ(test::ReadBytes(journal), journalBytes);
        fs::remove(journal);
    }
    // The owner's own journal is rolled back as ever.
    ASSERT_TRUE(test::KillInsideTransaction(Path("record.nvk"), GetKey(),
                                            "UPDATE Entry SET Content = zeroblob(40000)"));
    EXPECT_EQ(At("record.nvk").Load(false), kContent);
    EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace Norvak
