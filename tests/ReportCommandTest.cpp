// `norvak report --html` over a folder of record files and an audit log,
// the report then rendered by a real browser (headless Chromium): what the
// reader sees marked, and that nothing in it runs or is fetched.
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Record.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

const std::wstring kDatabaseKey = L"abcdefghij";

std::string Text(const fs::path& path) {
    const std::vector<unsigned char> bytes = test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class ReportCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Records());
        Initialize(L"hij", Log());
        Record record;
        ASSERT_EQ(record.Create(Wide(Records() / "a.nvk"), false), 0);
        record.Save({'f', 'i', 'r', 's', 't'});
        record.Publish();
        record.Save({'s', 'e', 'c', 'o', 'n', 'd'});
    }

    fs::path Records() const { return folder_.path() / "records"; }
    std::wstring Log() const { return folder_.File("audit.log"); }
    static std::wstring Wide(const fs::path& path) { return fs::path(path).wstring(); }

    // Runs `command` with sh in the folder, the tool's key and log set;
    // returns its exit status (124 when it ran out of time). Nothing may
    // take more than `seconds`.
    int Shell(const std::string& command, int seconds = 60) const {
        const std::string line = "cd '" + folder_.path().string() + "' && HOME='" +
                                 folder_.path().string() +
                                 "' NORVAK_APP_KEY=hij NORVAK_AUDIT_LOG=audit.log timeout " +
                                 std::to_string(seconds) + " " + command;
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int Report(const std::string& out, const std::string& more = "", int seconds = 60) const {
        return Shell(
            std::string(NORVAK_CLI) + " report --html " + out + " records " + more + " 2>err",
            seconds);
    }

    // Chromium, headless, with a profile of its own in the folder.
    int Browser(const std::string& what) const {
        return Shell("chromium --headless --no-sandbox --disable-gpu --user-data-dir=profile " +
                     what + " 2>browser.err");
    }

    test::TempFolder folder_;
};

TEST_F(ReportCommandTest, BrowserShowsEveryFinding) {
    ASSERT_EQ(Report("clean.html"), 0) << Text(folder_.path() / "err");
    EXPECT_NE(test::HtmlFragment(Text(folder_.path() / "clean.html"), "summary").find("ALL OK"),
              std::string::npos);

    // A vector file with a tampered content and a tampered name, an export
    // from another installation, a file that is no record file, a link (not
    // followed, listed as unreadable), an event altered to hold markup and an
    // event deleted.
    fs::copy_file(test::VectorsDir() / "tampered-content-1024.nvk",
                  Records() / "tampered-content-1024.nvk");
    fs::copy_file(test::VectorsDir() / "prefix-only-1024.nvk", Records() / "prefix-only-1024.nvk");
    test::WriteBytes(Records() / "notes.txt", {'n', 'o', 't', 'e', 's'});
    fs::create_symlink("a.nvk", Records() / "link.nvk");
    test::Execute(Log(), kDatabaseKey,
                  "UPDATE Log SET EventDetail = '<script>alert(1)</script><img src=x "
                  "onerror=alert(2)>' WHERE id = 2");
    test::Execute(Log(), kDatabaseKey, "DELETE FROM Log WHERE id = 3");
    // A record file the log names, deleted: the cross-check lists it.
    {
        Record gone;
        ASSERT_EQ(gone.Create(Wide(fs::weakly_canonical(Records()) / "gone.nvk"), false), 0);
        gone.Publish();
        fs::remove(Records() / "gone.nvk");
    }

    ASSERT_EQ(Report("report.html"), 3) << Text(folder_.path() / "err");
    const std::string html = Text(folder_.path() / "report.html");
    for (const char* absent : {"<script", "<img", "http://", "https://", "<link", "url(http"}) {
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    }

    ASSERT_EQ(Browser("--dump-dom file://" + (folder_.path() / "report.html").string() + " >dom"),
              0)
        << Text(folder_.path() / "browser.err");
    const std::string dom = Text(folder_.path() / "dom");
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    struct Case {
        const char* id;
        const char* marks;
    };
    // Files in sorted order: a.nvk, link.nvk, notes.txt, prefix-only-1024.nvk,
    // tampered-content-1024.nvk.
    const Case cases[] = {
        {"summary", "5 files: 2 ok, 1 with findings, 2 unreadable"},
        {"summary", "audit log: "},
        {"file-1-entry-1", "class=\"entry published\""},
        {"file-2", "\u2298 unreadable"},
        {"file-2", "a symbolic link"},
        {"file-3", "\u2298 unreadable"},
        {"file-3", "records/notes.txt"},
        {"files", "an export, under the key prefix"},
        {"file-4", "an export, under the key prefix"},
        {"file-4-entry-3", "\u2713 field digest ok"},
        {"file-5", "\u26a0 findings: 2 entries fail"},
        {"file-5-entry-1", "\u2713 content digest ok"},
        {"file-5-entry-2", "class=\"entry published bad\""},
        {"file-5-entry-2", "\u2717 content digest FAILED"},
        {"file-5-entry-3", "\u2717 field digest FAILED"},
        {"file-5-entry-3", "mallory"},
        {"event-2", "class=\"altered\""},
        {"event-2", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"missing-3", "row 3 missing (deleted)"},
        {"event-4", "\u2713 ok"},
        {"summary", "cross-check: 1 finding"},
        {"crosscheck", "gone.nvk</code></td><td>\u2717 missing"},
        {"scope", "Not cross-checked: 4 files"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(test::HtmlFragment(dom, c.id).find(c.marks), std::string::npos)
            << c.id << ": " << c.marks;
    }

    ASSERT_EQ(Browser("--screenshot=shot.png --window-size=1280,2000 file://" +
                      (folder_.path() / "report.html").string()),
              0)
        << Text(folder_.path() / "browser.err");
    const std::string png = Text(folder_.path() / "shot.png");
    EXPECT_GT(png.size(), 10000u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// Appends `count` events to the audit log at `path` behind the library's
// back, a second apart from 2026-01-01, with no valid digest: event i
// (from 0) has type `firstType` + i * `typeStep`. Then deletes every
// `deleteEach`-th id of the log (none when 0).
void AlterLog(const std::wstring& path, int count, int firstType, int typeStep, int deleteEach) {
    test::Execute(path, kDatabaseKey,
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
                      std::to_string(count) +
                      ") INSERT INTO Log (Created, Name, EventType, EventDetail, "
                      "DigitalSignature) SELECT datetime(1767225600 + i, 'unixepoch'), "
                      "'mallory', " +
                      std::to_string(firstType) + " + i * " + std::to_string(typeStep) +
                      ", 'forged', x'00' FROM n");
    if (deleteEach != 0) {
        test::Execute(path, kDatabaseKey,
                      "DELETE FROM Log WHERE id % " + std::to_string(deleteEach) + " = 0");
    }
}

// A log altered to hold many event types or many deleted ranges costs the
// report n log n in its events, not n squared: well within the bound (20 s
// in the plain build), which lookups that walked every type or every event
// per event overran (about 40 s each). Types past the timeline's lanes
// share its last lane, named in the legend.
TEST_F(ReportCommandTest, AlteredLogsStayQuick) {
    struct Case {
        const char* name;
        int count, firstType, typeStep, deleteEach;
        const char* summary;
        const char* legend;
    };
    // The log's own type 0 and 50,000 more: 11 lanes of their own, the
    // rest in the last.
    const Case cases[] = {
        {"50,000 types", 50000, 2, 1, 0, "audit log: 50,001 events", "49,990 other types"},
        {"100,000 ids deleted", 200000, 1, 0, 2, "audit log: 100,001 events", "record change"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder_.path() / "audit.log");
        Initialize(L"hij", Log());
        AlterLog(Log(), c.count, c.firstType, c.typeStep, c.deleteEach);
        ASSERT_EQ(Report("report.html", "", NORVAK_ALTERED_LOG_SECONDS), 3)
            << Text(folder_.path() / "err");
        const std::string html = Text(folder_.path() / "report.html");
        EXPECT_NE(test::HtmlFragment(html, "summary").find(c.summary), std::string::npos);
        EXPECT_NE(test::HtmlFragment(html, "audit").find(c.legend), std::string::npos);
    }
}

TEST_F(ReportCommandTest, RefusesWhatItMustNotWrite) {
    test::WriteBytes(folder_.path() / "kept", {'k', 'e', 'p', 't'});
    fs::create_symlink("kept", folder_.path() / "link.html");
    struct Case {
        const char* name;
        std::string arguments;
        int status;
    };
    const Case cases[] = {
        {"no --html", std::string(NORVAK_CLI) + " report records", 2},
        {"the audit log", std::string(NORVAK_CLI) + " report --html audit.log records", 2},
        {"a record file examined",
         std::string(NORVAK_CLI) + " report --html records/a.nvk records/a.nvk", 2},
        {"a file in the folder examined",
         std::string(NORVAK_CLI) + " report --html records/a.nvk records", 2},
        {"through a link", std::string(NORVAK_CLI) + " report --html link.html records", 1},
        {"nothing to examine", std::string(NORVAK_CLI) + " report --html out.html missing", 66},
    };
    const std::vector<unsigned char> log = test::ReadBytes(folder_.path() / "audit.log");
    const std::vector<unsigned char> record = test::ReadBytes(Records() / "a.nvk");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shell(c.arguments + " 2>err"), c.status) << Text(folder_.path() / "err");
    }
    EXPECT_EQ(Text(folder_.path() / "kept"), "kept");
    EXPECT_EQ(test::ReadBytes(folder_.path() / "audit.log"), log);
    EXPECT_EQ(test::ReadBytes(Records() / "a.nvk"), record);
    EXPECT_FALSE(fs::exists(folder_.path() / "out.html"));
}

}  // namespace
}  // namespace Norvak
