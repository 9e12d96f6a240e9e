/*
 * Builds record files with known histories in a temporary folder, then checks what
 * CrossCheckRecords reports for each one when it is compared with the audit log those actions
 * wrote. The fixture's SetUp starts the library with its audit log and makes a passphrase-free
 * ed25519 key for sealing. Made and Seal write both the files and the log events. Each test runs
 * every mutation before the single review, so each file is judged against the complete log.
 */
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/CrossCheck.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/Seal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/Records.h"
#include "support/SshTools.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using V = CrossVerdict;

// A folder of record files, each with its own history, and its audit log.
class CrossCheckTest : public ::testing::Test {
  public:
    void SetUp() override {
        Initialize(L"hij", log_);
        // The key gets an empty passphrase so that Seal can open it with empty options.
        ASSERT_TRUE(test::MakeSshKey(folder_.path() / "key", "-t ed25519 -N ''"));
    }

    std::wstring Path(const std::string& name) const { return folder_.File("records/" + name); }

    // A record file with `published` published versions.
    Record Made(const std::string& name, int published) const {
        fs::create_directories(folder_.path() / "records");
        Record record(Path(name), true);
        // Each version saves one distinct byte and then publishes, so `published` versions leave
        // that many published events in the log. For example, 2 gives 'a' then 'b'.
        for (int version = 0; version < published; ++version) {
            record.Save(std::vector<unsigned char>{static_cast<unsigned char>('a' + version)});
            record.Publish();
        }
        return record;
    }

    void Seal(Record& record) const {
        record.Seal(0, L"approved", L"fine", L"alice",
                    SigningKey::Open(folder_.path() / "key", {}));
    }

    test::TempFolder folder_;
    // This must be declared after folder_, because its initializer calls folder_.File.
    const std::wstring log_ = folder_.File("audit.log");
};

TEST_F(CrossCheckTest, EachHistoryGivesItsVerdict) {
    struct Case {
        const char* name;
        std::function<void(CrossCheckTest&)> make;  // leaves the file, or none, at records/NAME
        V verdict;
        std::int64_t expected;
        std::int64_t held;
    };
    const std::vector<Case> cases = {
        {"untouched.nvk", [](CrossCheckTest& t) { t.Made("untouched.nvk", 2); }, V::Ok, 2, 2},
        {"rolled-back.nvk",
         [](CrossCheckTest& t) {
             // One version is published and the file is copied. A second version is then
             // published, and the copy is put back. The log still expects 2 versions while the
             // file holds 1.
             Record record = t.Made("rolled-back.nvk", 1);
             const fs::path file = platform::ToUtf8(record.Path);
             fs::copy_file(file, file.string() + ".old");
             record.Save(std::vector<unsigned char>{'z'});
             record.Publish();
             fs::rename(file.string() + ".old", file);
         },
         V::Rollback, 2, 1},
        {"deleted.nvk",
         [](CrossCheckTest& t) { fs::remove(platform::ToUtf8(t.Made("deleted.nvk", 1).Path)); },
         V::Missing, 1, 0},
        {"copied.nvk",
         [](CrossCheckTest& t) { Record copy(t.Path("copied.nvk"), t.Made("source.nvk", 1)); },
         V::Undecidable, 0, 0},
        {"a to b.nvk", [](CrossCheckTest& t) { t.Made("a to b.nvk", 1); }, V::Undecidable, 0, 0},
        {"sealed.nvk",
         [](CrossCheckTest& t) {
             Record record = t.Made("sealed.nvk", 1);
             t.Seal(record);
         },
         V::Ok, 1, 1},
        {"seal-without-event.nvk",
         [](CrossCheckTest& t) {
             Record record = t.Made("seal-without-event.nvk", 1);
             t.Seal(record);
             test::Execute(t.log_, GetKey(),
                           "DELETE FROM Log WHERE EventDetail LIKE 'Sealed version %'"
                           " AND EventDetail LIKE '%seal-without-event.nvk as %'");
         },
         V::SealsDisagree, 1, 1},
        {"event-without-seal.nvk",
         [](CrossCheckTest& t) {
             Record record = t.Made("event-without-seal.nvk", 1);
             t.Seal(record);
             // The reverse case: the log keeps its seal event and the file loses its seal rows.
             test::Execute(record.Path, GetKey(), "DELETE FROM Seal");
         },
         V::SealsDisagree, 1, 1},
        {"export-under-prefix.nvk",
         [](CrossCheckTest& t) {
             Record record = t.Made("exported-from.nvk", 1);
             record.Export(t.Path("export-under-prefix.nvk"));
         },
         V::Undecidable, 0, 0},
    };
    // All histories are made before the review. The folder therefore also holds source.nvk and
    // exported-from.nvk, which no case looks up.
    for (const Case& c : cases) {
        c.make(*this);
    }
    std::vector<std::wstring> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.path() / "records")) {
        files.push_back(platform::FromUtf8(entry.path().string()));
    }
    // The records folder is the scope, so the deleted file is still listed from the log alone.
    const CrossCheckReview review =
        CrossCheckRecords(ReviewAuditLog(log_), files, {folder_.File("records")});
    std::map<std::wstring, RecordCrossCheck> byPath;
    for (const RecordCrossCheck& record : review.records) {
        byPath[record.path] = record;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(byPath.count(Path(c.name)), 1u);
        const RecordCrossCheck& record = byPath[Path(c.name)];
        EXPECT_STREQ(CrossVerdictName(record.verdict), CrossVerdictName(c.verdict))
            << record.reason;
        EXPECT_EQ(record.expected, c.expected);
        EXPECT_EQ(record.held, c.held);
        // A reason is given exactly when the verdict is not Ok.
        EXPECT_EQ(record.reason.empty(), c.verdict == V::Ok);
    }
    EXPECT_EQ(byPath[Path("seal-without-event.nvk")].seals.at(0).seals, 1u);
    EXPECT_EQ(byPath[Path("event-without-seal.nvk")].seals.at(0).events, 1u);
    EXPECT_TRUE(review.HasFindings());
}

TEST_F(CrossCheckTest, GonePathsOutsideTheScopeAreNotListed) {
    fs::remove(platform::ToUtf8(Made("gone.nvk", 1).Path));
    const AuditLogReview log = ReviewAuditLog(log_);
    // A scope that excludes the gone file lists nothing, while an empty scope lists it. With
    // nothing listed, there are no findings.
    EXPECT_EQ(CrossCheckRecords(log, {}, {folder_.File("elsewhere")}).records.size(), 0u);
    EXPECT_EQ(CrossCheckRecords(log, {}, {}).records.size(), 1u);
    EXPECT_FALSE(CrossCheckRecords(log, {}, {folder_.File("elsewhere")}).HasFindings());
}

}  // namespace
}  // namespace Norvak
