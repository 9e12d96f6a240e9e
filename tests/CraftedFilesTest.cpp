// Crafted record files (support/CraftedFiles.h) through every library call
// that reads a file's entries or events, and through the import: a damaged
// file is refused with the call's own code for a damaged file and the first
// finding of the check of its structure, before any work or memory grows
// with what its pages claim; the import then leaves the record file and its
// folder as they were. The sound file reads as it always did.
#include <gtest/gtest.h>
#include <norvak/Anchor.h>
#include <norvak/AuditLog.h>
#include <norvak/AuditReview.h>
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/CraftedFiles.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// The step code and finding of the Norvak::Exception that `call` throws;
// code 0 when it throws none.
struct Thrown {
    int code = 0;
    std::wstring finding;
};

Thrown ThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& failure) {
        return {failure.Code(), failure.Finding()};
    }
    return {};
}

class CraftedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Initialize(L"hij", folder_.File("audit.log"));
        plain_ = test::PlainRecord(base_);
    }

    // The crafted file of `c` under `key`, written as `name` beside the
    // other crafted files.
    std::wstring Write(const test::CraftedCase& c, const std::wstring& key,
                       const std::string& name) {
        test::WriteBytes(files_.path() / name,
                         test::Encrypted(test::Crafted(c.craft, plain_), key, c.craft));
        return files_.File(name);
    }

    test::TempFolder folder_;           // the record file and the audit log
    test::TempFolder files_;            // the crafted files
    test::TempFolder base_;             // where their record file is made
    std::vector<unsigned char> plain_;  // the record file, plain
};

TEST_F(CraftedFilesTest, EveryReadRefusesADamagedFileWithItsFinding) {
    for (const test::CraftedCase& c : test::CraftedCases()) {
        SCOPED_TRACE(c.name);
        const bool damaged = c.craft != test::Craft::None;
        const std::string stem = c.name;
        Record crafted;
        crafted.Path = Write(c, GetKey(), stem + ".nvk");
        const fs::path loaded = folder_.path() / "loaded";

        // What each reading call throws: a damaged file, that call's code.
        const struct {
            const char* call;
            int code;
            std::function<void()> run;
        } reads[] = {
            {"History", 1507, [&] { (void)crafted.History(); }},
            {"Verify", 415, [&] { (void)crafted.Verify(); }},
            {"Verify(id)", 515, [&] { (void)crafted.Verify(1); }},
            {"Load working copy", 705, [&] { (void)crafted.Load(false); }},
            {"Load published", 705, [&] { (void)crafted.Load(true); }},
            {"LoadEntry", 1605, [&] { (void)crafted.LoadEntry(1); }},
            {"LoadToFile", 705, [&] { crafted.LoadToFile(loaded, false); }},
            {"LoadEntryToFile", 1605, [&] { crafted.LoadEntryToFile(1, loaded); }},
            {"SurveyFile", 1835, [&] { (void)SurveyFile(crafted.Path); }},
            {"AnchorRecord", 1507, [&] { (void)AnchorRecord(crafted.Path); }},
            {"ReviewAuditLog", 1707, [&] { (void)ReviewAuditLog(crafted.Path); }},
            {"AnchorAuditLog", 1707, [&] { (void)AnchorAuditLog(crafted.Path); }},
        };
        for (const auto& read : reads) {
            SCOPED_TRACE(read.call);
            const Thrown thrown = ThrownBy(read.run);
            const bool readsAsLog = std::string(read.call).find("AuditLog") != std::string::npos;
            if (damaged) {
                EXPECT_EQ(thrown.code, read.code);
                EXPECT_FALSE(thrown.finding.empty());
            } else {
                // A record file is no audit log: not damaged for all that.
                EXPECT_EQ(thrown.code, readsAsLog ? 1710 : 0);
                EXPECT_TRUE(thrown.finding.empty());
            }
            // Only a sound file's content is written out.
            const bool writes = std::string(read.call).find("ToFile") != std::string::npos;
            EXPECT_EQ(fs::exists(loaded), writes && !damaged);
            fs::remove(loaded);
        }
        if (!damaged) {
            EXPECT_EQ(crafted.History().size(), 26u);
            EXPECT_EQ(crafted.Verify(), 0);
            EXPECT_EQ(crafted.Load(false).size(), 20000u);
        }

        // An export or a plain record file is surveyed, and imported, only
        // when sound.
        for (const auto& [key, variant] :
             {std::pair{GetKeyPrefix(), ".export.nvk"}, std::pair{std::wstring(), ".plain.nvk"}}) {
            SCOPED_TRACE(variant);
            const std::wstring source = Write(c, key, stem + variant);
            const Thrown surveyed = ThrownBy([&] { (void)SurveyFile(source); });
            EXPECT_EQ(surveyed.code, damaged ? 1835 : 0);
            EXPECT_EQ(surveyed.finding.empty(), !damaged);

            Record record(folder_.File("record.nvk"), true);
            record.Save(std::vector<unsigned char>{'o', 'w', 'n'});
            const auto before = test::Snapshot(folder_.path());
            const Thrown imported = ThrownBy([&] { record.Import(source); });
            EXPECT_EQ(imported.code, damaged ? 1232 : 0);
            EXPECT_EQ(imported.finding.empty(), !damaged);
            if (damaged) {
                EXPECT_TRUE(test::Snapshot(folder_.path()) == before)
                    << "the import changed the record file's folder";
            }
        }
    }
}

}  // namespace
}  // namespace Norvak
