// The HTML evidence report laid out from a report model, without files: what
// it marks as failing, and that no text from a file escapes its element.
#include <gtest/gtest.h>

#include <norvak/Text.h>

#include <string>

#include "formats/HtmlReport.h"
#include "support/TestSupport.h"

namespace Norvak::cli {
namespace {

EntryInfo Entry(std::int64_t id, bool published, bool contentMatches, bool fieldsMatch) {
    EntryInfo entry;
    entry.id = id;
    entry.published = published;
    entry.created = L"2026-01-02 03:04:05";
    entry.modified = L"2026-01-02 03:04:06";
    entry.user = L"labuser";
    entry.action = published ? L"Published" : L"Modified";
    entry.contentSize = 3000;
    entry.contentMatches = contentMatches;
    entry.fieldsMatch = fieldsMatch;
    return entry;
}

AuditEventInfo Event(std::int64_t id, bool digestMatches) {
    return {.id = id,
            .created = L"2026-01-02 03:0" + std::to_wstring(id % 10) + L":00",
            .user = L"labuser",
            .type = 1,
            .detail = L"Published record in: a.nvk",
            .storedDigest = {},
            .digestMatches = digestMatches};
}

// A report over one sound file, one with a tampered entry, one unreadable
// file and a log with an altered event and deleted rows.
ReportModel Model() {
    ReportModel model;
    model.madeAt = L"2026-12-14T16:00:00Z";
    model.madeBy = L"auditor";
    model.toolVersion = L"0.1.0";
    model.examined = {L"records"};
    model.files.push_back(
        {"records/a.nvk",
         std::vector<EntryInfo>{Entry(1, true, true, true), Entry(2, false, true, true)},
         L"",
         L"",
         {}});
    model.files.push_back(
        {"records/b.nvk",
         std::vector<EntryInfo>{Entry(1, true, true, true), Entry(2, true, false, true),
                                Entry(3, false, true, false)},
         L"",
         L"",
         {}});
    model.files.push_back(
        {"records/notes.txt", std::nullopt, L"cannot be read: not a database", L"", {}});
    AuditLogReview review;
    review.events = {Event(1, true), Event(2, true), Event(3, false), Event(4, true),
                     Event(8, true)};
    review.missing = {{5, 7, false}, {9, 9, true}};
    model.log = ExaminedLog{L"audit.log", review, L""};
    return model;
}

TEST(HtmlReportTest, EscapesEveryTextFromFiles) {
    struct Case {
        std::wstring text;
        std::string shown;
    };
    const Case cases[] = {
        {L"plain Zo\u00eb", "plain Zo\xc3\xab"},
        {L"<b>&amp;", "&lt;b&gt;&amp;amp;"},
        {L"\"'", "&quot;&#39;"},
        {L"a\nb\x1b[2J\x7f\x85", "a\\x0Ab\\x1B[2J\\x7F\\u0085"},
        {L"mal\u202elory\u200b", "mal\\u202Elory\\u200B"},
        {L"C:\\<x>", "C:\\\\&lt;x&gt;"},
        // Characters that print as nothing or as a blank.
        {L"a\u00ad\u034f\u115f\u180e\u2800\u3164\ufe0f\U000e0020\U000e007fb",
         "a\\u00AD\\u034F\\u115F\\u180E\\u2800\\u3164\\uFE0F\\U000E0020\\U000E007Fb"},
        // Values that are no characters.
        {std::wstring(1, static_cast<wchar_t>(0xd800)) + L"\x110000", "\\uD800\\U00110000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeHtml(c.text), c.shown);
    }
    // A name from the file system need not be UTF-8; its stray bytes show
    // as \xNN, and it never reads as the name with U+FFFD in their place.
    EXPECT_EQ(EscapeHtml(std::string_view("doc\xff<.nvk")), "doc\\xFF&lt;.nvk");
    EXPECT_EQ(EscapeHtml(std::string_view("doc\xef\xbf\xbd.nvk")), "doc\xef\xbf\xbd.nvk");
}

TEST(HtmlReportTest, HostileTextsStayText) {
    const std::wstring hostile = L"\"'><script>alert(1)</script><img src=x onerror=y>\x1b";
    const std::string shown =
        "&quot;&#39;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=y&gt;\\x1B";
    ReportModel model = Model();
    model.madeBy = hostile;
    model.examined = {hostile};
    model.files[0].path = ToUtf8(hostile);
    EntryInfo& entry = model.files[1].entries->at(0);
    entry.user = entry.action = entry.created = entry.modified = hostile;
    model.files[2].failure = hostile;
    AuditEventInfo& event = model.log->review->events[0];
    event.user = event.detail = event.created = hostile;
    model.log->path = hostile;

    const std::string html = RenderHtmlReport(model);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    std::size_t count = 0;
    for (std::size_t at = html.find(shown); at != std::string::npos;
         at = html.find(shown, at + 1)) {
        ++count;
    }
    // Every field above, the path twice (grid and strip) and the event's
    // detail and time once more in the timeline's tooltip.
    EXPECT_EQ(count, 17u);
}

TEST(HtmlReportTest, MarksEveryFindingInWords) {
    const std::string html = RenderHtmlReport(Model());
    struct Case {
        const char* id;
        const char* marks;
    };
    const Case cases[] = {
        {"file-1-entry-1", "class=\"entry published\""},
        {"file-1-entry-1", "\u2713 content digest ok"},
        {"file-1-entry-2", "class=\"entry working\""},
        {"file-2-entry-2", "class=\"entry published bad\""},
        {"file-2-entry-2", "\u2717 content digest FAILED"},
        {"file-2-entry-2", "\u2713 field digest ok"},
        {"file-2-entry-3", "class=\"entry working bad\""},
        {"file-2-entry-3", "\u2717 field digest FAILED"},
        {"event-2", "\u2713 ok"},
        {"event-3", "class=\"altered\""},
        {"event-3", "ALTERED: digest does not match"},
        {"missing-5", "rows 5 to 7 missing (deleted)"},
        {"missing-9", "row 9 missing at end"},
        {"summary", "3 files: 1 ok, 1 with findings, 1 unreadable"},
        {"summary", "audit log: 5 events, 3 findings"},
        {"file-3", "\u2298 unreadable"},
        {"file-3", "cannot be read: not a database"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(test::HtmlFragment(html, c.id).find(c.marks), std::string::npos)
            << c.id << ": " << c.marks;
    }
    EXPECT_EQ(test::HtmlFragment(html, "file-1-entry-1").find("FAILED"), std::string::npos);
    EXPECT_EQ(test::HtmlFragment(html, "event-2").find("altered"), std::string::npos);
    // The deleted rows sit between the events around them.
    EXPECT_LT(html.find("id=\"event-4\""), html.find("id=\"missing-5\""));
    EXPECT_LT(html.find("id=\"missing-5\""), html.find("id=\"event-8\""));
    EXPECT_LT(html.find("id=\"event-8\""), html.find("id=\"missing-9\""));
    // Each grid card leads to its file's strip.
    EXPECT_NE(html.find("<a href=\"#file-2\"><span class=\"fail\">\u26a0 findings: 2 entries fail"),
              std::string::npos);
}

// Up to 12 event types get a lane each; past that the types after the
// eleventh share the last lane, which the legend and the lane name, while
// every event keeps its own type in its mark's title and in the table.
TEST(HtmlReportTest, TypesPastTheLanesShareTheLast) {
    struct Case {
        int types;
        const char* ownLane;  // the legend's last item
        const char* absent;   // from the legend
    };
    const Case cases[] = {
        {12, "type 11</li>", "other types"},
        {13, "2 other types</li>", "type 11</li>"},
        {5000, "4,989 other types</li>", "type 4999</li>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types);
        ReportModel model = Model();
        AuditLogReview& review = *model.log->review;
        review.missing.clear();
        review.events.clear();
        for (int type = 0; type < c.types; ++type) {
            review.events.push_back(Event(type + 1, true));
            review.events.back().type = type;
        }
        const std::string html = RenderHtmlReport(model);
        const std::size_t legend = html.find("<ul class=\"legend\">", html.find("id=\"audit\""));
        const std::string items = html.substr(legend, html.find("</ul>", legend) - legend);
        EXPECT_NE(items.find(c.ownLane), std::string::npos) << items;
        EXPECT_EQ(items.find(c.absent), std::string::npos) << items;
        EXPECT_NE(test::HtmlFragment(html, "event-" + std::to_string(c.types))
                      .find(std::to_string(c.types - 1) + " type " + std::to_string(c.types - 1)),
                  std::string::npos);
    }
}

TEST(HtmlReportTest, FindingsDecideTheVerdict) {
    struct Case {
        const char* name;
        void (*change)(ReportModel&);
        bool findings;
    };
    const Case cases[] = {
        {"all sound",
         [](ReportModel& m) {
             m.files.resize(1);
             m.log->review->events[2].digestMatches = true;
             m.log->review->missing.clear();
         },
         false},
        {"a tampered entry", [](ReportModel& m) { m.files.erase(m.files.begin() + 2); }, true},
        {"an unreadable file", [](ReportModel& m) { m.files.erase(m.files.begin() + 1); }, true},
        {"an altered event only",
         [](ReportModel& m) {
             m.files.resize(1);
             m.log->review->missing.clear();
         },
         true},
        {"deleted events only",
         [](ReportModel& m) {
             m.files.resize(1);
             m.log->review->events[2].digestMatches = true;
         },
         true},
        {"an unreadable log",
         [](ReportModel& m) {
             m.files.resize(1);
             m.log->review.reset();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportModel model = Model();
        c.change(model);
        EXPECT_EQ(model.HasFindings(), c.findings);
        const std::string summary = test::HtmlFragment(RenderHtmlReport(model), "summary");
        EXPECT_NE(summary.find(c.findings ? "class=\"summary bad\"" : "class=\"summary ok\""),
                  std::string::npos);
        EXPECT_NE(summary.find(c.findings ? "FINDINGS" : "ALL OK"), std::string::npos);
    }
}

}  // namespace
}  // namespace Norvak::cli
