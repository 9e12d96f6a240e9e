// The tool's text formats on their own: stored times as ISO 8601, CSV
// fields, unified diffs of lines, texts shown with hidden characters escaped
// and the hash that splits files into shards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/Text.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "cli/LockHolder.h"
#include "files/FileChecks.h"
#include "formats/Csv.h"
#include "formats/HiddenCharacters.h"
#include "formats/IsoTime.h"
#include "formats/LineDiff.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

TEST(ToolFormatsTest, StoredTimesAsIso8601) {
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"2010-03-04 17:05:09", "2010-03-04T17:05:09Z"},
        {L"2024-02-29 23:59:59", "2024-02-29T23:59:59Z"},
        {L"2000-02-29 00:00:00", "2000-02-29T00:00:00Z"},
        // Anything else a tampered file may hold has no ISO form.
        {L"", nullptr},
        {L"2010-03-04T17:05:09", nullptr},
        {L"2010-03-04 17:05:09Z", nullptr},
        {L"2010-03-04 17:05", nullptr},
        {L"2010-13-04 17:05:09", nullptr},
        {L"2010-00-04 17:05:09", nullptr},
        {L"2010-04-31 17:05:09", nullptr},
        {L"2023-02-29 17:05:09", nullptr},
        {L"1900-02-29 17:05:09", nullptr},
        {L"2010-03-04 24:00:00", nullptr},
        {L"2010-03-04 17:60:09", nullptr},
        {L"2010-03-04 17:05:60", nullptr},
        {L"2010-03-0x 17:05:09", nullptr},
        {L"2010-03-04 17:05:\x0669\x0669", nullptr},
        {L"-010-03-04 17:05:09", nullptr},
    };
    for (const auto& [stored, iso] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(stored)));
        const std::optional<std::string> converted = IsoUtc(stored);
        if (iso == nullptr) {
            EXPECT_EQ(converted, std::nullopt);
        } else {
            EXPECT_EQ(converted, std::optional<std::string>(iso));
        }
    }
}

TEST(ToolFormatsTest, CsvFieldsQuotedAndGuarded) {
    struct Case {
        std::string field;
        bool text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"", true, ""},
        {"a,b", true, "\"a,b\""},
        {"say \"hi\"", true, "\"say \"\"hi\"\"\""},
        {"two\nlines", true, "\"two\nlines\""},
        {"cr\rhere", true, "\"cr\rhere\""},
        {"comma, \"quote\"\nand line", true, "\"comma, \"\"quote\"\"\nand line\""},
        // Text a spreadsheet would run as a formula starts with an apostrophe.
        {"=1+2", true, "\"'=1+2\""},
        {"+1", true, "\"'+1\""},
        {"-1", true, "\"'-1\""},
        {"@SUM(A1)", true, "\"'@SUM(A1)\""},
        {"\tx", true, "\"'\tx\""},
        {"\rx", true, "\"'\rx\""},
        {"=HYPERLINK(\"x\")", true, "\"'=HYPERLINK(\"\"x\"\")\""},
        {"a=b", true, "a=b"},
        // The tool's own values are written as they are.
        {"-1", false, "-1"},
        {"a,b", false, "\"a,b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.field));
        EXPECT_EQ(CsvField(c.field, c.text), c.written);
    }

    // A file name that is not UTF-8 keeps the document UTF-8.
    std::ostringstream out;
    CsvWriter(out).Text(std::string_view("bad\xff,name")).EndRow();
    EXPECT_EQ(out.str(), "\"bad\xef\xbf\xbd,name\"\r\n");
}

TEST(ToolFormatsTest, UnifiedDiffOfLines) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::string diff;  // after the two header lines
    };
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    const Case cases[] = {
        {"one line changed", ten, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
         "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"changes far apart make two hunks", ten, "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n",
         "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n"},
        {"changes close together make one hunk", ten, "1\n2\nthree\n4\n5\n6\n7\n8\nnine\n10\n",
         "@@ -1,10 +1,10 @@\n 1\n 2\n-3\n+three\n 4\n 5\n 6\n 7\n 8\n-9\n+nine\n 10\n"},
        {"lines added to nothing", "", "a\nb\n", "@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"every line removed", "a\nb\n", "", "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"line inserted at the start", "a\nb\n", "new\na\nb\n", "@@ -1,2 +1,3 @@\n+new\n a\n b\n"},
        {"last line end removed", "a\nb\n", "a\nb",
         "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        // Content cannot move the cursor or clear the lines above; a TAB
        // stays, a CR and a backslash do not.
        {"escape sequences shown escaped", "a\tb\n", "a\tb\x1b[1A\x1b[2Kcontents identical\\\r\n",
         "@@ -1 +1 @@\n-a\tb\n+a\tb\\x1B[1A\\x1B[2Kcontents identical\\\\\\x0D\n"},
        {"equal", ten, ten, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> diff = UnifiedDiff(c.before, c.after, "f#1", "f#2");
        ASSERT_TRUE(diff.has_value());
        EXPECT_EQ(*diff, c.diff.empty() ? "" : "--- f#1\n+++ f#2\n" + c.diff);
    }
}

TEST(ToolFormatsTest, UnifiedDiffGivesUpPastItsLimits) {
    const DiffLimits limits{.largestBytes = 100, .mostLines = 10, .mostEdits = 4};
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        bool computed;
    };
    const Case cases[] = {
        {"within every limit", "a\nb\nc\n", "a\nB\nc\n", true},
        {"too many bytes", std::string(101, 'x'), "y", false},
        {"too many lines", std::string(11, '\n'), "\n", false},
        {"as many edits as allowed", "a\nb\n", "c\nd\n", true},
        {"too many edits", "a\nb\nc\n", "d\ne\nf\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnifiedDiff(c.before, c.after, "a", "b", limits).has_value(), c.computed);
    }
}

TEST(ToolFormatsTest, HiddenCharactersShowEscaped) {
    struct Case {
        std::wstring text;
        std::string shown;
    };
    const Case cases[] = {
        {L"plain Zo\u00eb \U0001f600 \ufffd", "plain Zo\xc3\xab \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        {L"a\\b", "a\\\\b"},
        {L"\t\n\r\x1b\x7f", "\\x09\\x0A\\x0D\\x1B\\x7F"},
        {L"\x85\u00a0\u2028\u3000", "\\u0085\\u00A0\\u2028\\u3000"},
        {L"\u00ad", "\\u00AD"},
        {L"\u034f", "\\u034F"},
        {L"\u115f", "\\u115F"},
        {L"\u180e", "\\u180E"},
        {L"\u2800", "\\u2800"},
        {L"\u3164", "\\u3164"},
        {L"\u2764\ufe0f", "\xe2\x9d\xa4\\uFE0F"},
        {L"\u202e\u2066\u200b\ufeff", "\\u202E\\u2066\\u200B\\uFEFF"},
        {L"\U000e0020\U000e0041\U000e007f", "\\U000E0020\\U000E0041\\U000E007F"},
        {std::wstring(1, static_cast<wchar_t>(0xdc80)) + L"\x110000", "\\uDC80\\U00110000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Printable(c.text), c.shown);
    }
    EXPECT_EQ(Printable(L"a\tb", Tabs::Kept), "a\tb");

    // Bytes that are not UTF-8 show as \xNN, each, and no character does
    // for 80 to FF: a name never reads as one with U+FFFD in their place.
    const std::pair<std::string, std::string> bytes[] = {
        {"doc\xff.nvk", "doc\\xFF.nvk"},
        {"doc\xef\xbf\xbd.nvk", "doc\xef\xbf\xbd.nvk"},
        {"\xe2\x82", "\\xE2\\x82"},                    // cut short
        {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xff\x1b\xe2\x80\xae\\\xc2\xad", "\\xFF\\x1B\\u202E\\\\\\u00AD"},
    };
    for (const auto& [raw, shown] : bytes) {
        EXPECT_EQ(Printable(raw), shown);
        EXPECT_EQ(ExactOrPrintable(raw), IsUtf8(raw) ? raw : shown);
    }
}

// The generated table, as Printable searches it: ascending, ranges neither
// overlapping nor touching, every code point of a range hidden and the ones
// around it not.
TEST(ToolFormatsTest, HiddenCharacterTableIsSearchable) {
    char32_t after = 0;
    for (const CodePointRange& range : kHiddenCharacters) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(range.first));
        EXPECT_LE(range.first, range.last);
        if (&range != kHiddenCharacters) {
            EXPECT_GT(range.first, after + 1);
            EXPECT_FALSE(IsHidden(range.first - 1));
        }
        EXPECT_TRUE(IsHidden(range.first));
        EXPECT_TRUE(IsHidden(range.last));
        EXPECT_FALSE(IsHidden(range.last + 1));
        after = range.last;
    }
    EXPECT_FALSE(IsHidden(U' '));
    EXPECT_FALSE(IsHidden(U'a'));
}

TEST(ToolFormatsTest, PathHashIsFnv1a64) {
    // The published FNV-1a 64 test values: machines must agree on them.
    EXPECT_EQ(PathHash(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(PathHash("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(PathHash("foobar"), 0x85944171f73967e8ULL);
}

}  // namespace
}  // namespace Norvak::cli

// The process that keeps SQLite's lock on a database is named, and said to
// be stopped when it is.
TEST(ToolFormatsTest, LockHolderIsNamed) {
    char name[] = "/tmp/norvak-lock-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Norvak::cli::LockHolder(name), "");
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The reserved byte, as a writer takes it.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000001;
        lock.l_len = 1;
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            ::_exit(1);
        }
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(Norvak::cli::LockHolder(name),
              "process " + std::to_string(holder) + " (ToolFormatsTest, stopped)");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(Norvak::cli::LockHolder(name), "");
    ::close(fd);
    ::unlink(name);
}
