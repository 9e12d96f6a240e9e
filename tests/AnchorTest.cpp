/*
 * Tests anchors taken of an audit log or a record file. An anchor holds the file's kind, its last
 * id, a digest and a time. CheckAnchor then tells a file that only grew since the anchor from one
 * that was rolled back, truncated, or had an anchored row changed or replaced. The fixture gives
 * each case its own temporary folder and an audit log started under the application key part
 * "hij", and table-driven tests call Start again for each case. Finding makes every check also
 * require that the extends flag and an empty finding agree. The last two tests cover the anchor's
 * text form: writing it, reading it back, and the texts Anchor::Parse must refuse.
 */
#include <gtest/gtest.h>
#include <norvak/Anchor.h>
#include <norvak/AuditLog.h>
#include <norvak/AuditReview.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// The fixed parts of the two findings CheckAnchor gives. Cases append "the last id is now N, the
// anchor covers up to M" to the first and put "rows up to M " before the second.
const std::string kRolledBack = "rolled back or truncated: ";
const std::string kDiffer =
    "differ from the anchored ones (altered, deleted or replaced by older copies)";

// Each case starts the library on an audit log of its own in a fresh folder.
class AnchorTest : public ::testing::Test {
  protected:
    // Every case starts from Start, so a test body that never calls Start itself still has a
    // folder and an initialized log.
    void SetUp() override { Start(); }

    // Start may be called again inside a case loop to begin each case from nothing.
    void Start() {
        // Emplacing destroys the earlier TempFolder and builds a new one in its place, so a case
        // begins without the files the case before it left.
        folder_.emplace();
        // The library's key becomes its prefix followed by "hij", and the log's first event, its
        // creation, takes id 1.
        Initialize(L"hij", LogPath());
    }

    std::wstring LogPath() const { return folder_->File("audit.log"); }
    std::wstring RecordPath() const { return folder_->File("record.nvk"); }
    // A std::filesystem path, for the file copies the test makes itself. LogPath and RecordPath
    // give the wide strings that the library's functions take.
    fs::path File(const char* name) const { return folder_->path() / name; }

    // Puts the copy `from` in the place of `to`, as one restoring a backup.
    void PutBack(const char* from, const char* to) const {
        // Without overwrite_existing, copy_file throws because `to` already exists.
        fs::copy_file(File(from), File(to), fs::copy_options::overwrite_existing);
    }

    // Held in an optional so that Start can replace the folder in place.
    std::optional<test::TempFolder> folder_;
};

// A finding that is empty when the file extends its anchor.
std::string Finding(const Anchor& anchor, const std::wstring& path) {
    // Every caller also checks that extends is true exactly when the finding is empty, so a case
    // only has to compare the text.
    const AnchorCheck check = CheckAnchor(anchor, path);
    EXPECT_EQ(check.extends, check.finding.empty());
    return check.finding;
}

// Each case compares two checks. ReviewAuditLog looks at the log on its own, and CheckAnchor looks
// at it against the anchor. Several rollbacks and row swaps pass the first check and fail only the
// second.
TEST_F(AnchorTest, AuditLogChangesAfterTheAnchor) {
    // name labels the case in SCOPED_TRACE; change is applied to the log after the anchor is
    // taken.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string finding;  // empty: the log still extends the anchor
        bool reviewSeesIt;    // whether ReviewAuditLog alone reports it
    };
    // Before the anchor: events 1 to 3, a copy of the log aside, events 4
    // and 5. The anchor covers up to 5.
    const Case cases[] = {
        {"untouched", [] {}, "", false},
        {"more events logged",
         [] {
             // New rows only raise the last id above 5 and leave rows 1 to 5 as they were, so the
             // anchor is still extended.
             LogEvent(L"sixth", 1);
             LogEvent(L"seventh", 1);
         },
         "", false},
        {"rolled back to the older copy", [this] { PutBack("old.log", "audit.log"); },
         kRolledBack + "the last id is now 3, the anchor covers up to 5", false},
        {"last event deleted with its sequence entry",
         [this] {
             // Removing row 5 and setting the AUTOINCREMENT counter back to 4 makes the log look
             // as if event 5 had never been written. Only the anchor's last id of 5 shows what is
             // missing.
             test::Execute(LogPath(), GetKey(),
                           "DELETE FROM Log WHERE id = 5;"
                           "UPDATE sqlite_sequence SET seq = 4 WHERE name = 'Log'");
         },
         kRolledBack + "the last id is now 4, the anchor covers up to 5", false},
        {"rolled back, then logged past the anchor",
         [this] {
             // old.log ends at id 3. Three new events bring the last id back to 6, past the
             // anchor's 5, so the id check passes and only the digest over rows 1 to 5 tells the
             // difference.
             PutBack("old.log", "audit.log");
             for (const wchar_t* detail : {L"new 4", L"new 5", L"new 6"}) {
                 LogEvent(detail, 1);
             }
         },
         "rows up to 5 " + kDiffer, false},
        {"row replaced by an older signed one",
         [this] {
             // Row 4 takes row 2's columns together with row 2's own signature, so the row still
             // verifies by itself. Only the anchored digest over rows 1 to 5 changes.
             test::Execute(LogPath(), GetKey(),
                           "UPDATE Log SET (Created, Name, EventType, EventDetail, "
                           "DigitalSignature) = (SELECT Created, Name, EventType, EventDetail, "
                           "DigitalSignature FROM Log WHERE id = 2) WHERE id = 4");
         },
         "rows up to 5 " + kDiffer, false},
        {"middle event deleted",
         [this] { test::Execute(LogPath(), GetKey(), "DELETE FROM Log WHERE id = 3"); },
         "rows up to 5 " + kDiffer, true},
    };
    // Every case builds the same log anew: creation as id 1, then ids 2 and 3, the copy old.log,
    // then ids 4 and 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        LogEvent(L"second", 1);
        LogEvent(L"third", 1);
        // old.log holds ids 1 to 3 only. It is the older copy that the rollback cases put back.
        fs::copy_file(File("audit.log"), File("old.log"));
        LogEvent(L"fourth", 1);
        LogEvent(L"fifth", 1);
        const Anchor anchor = AnchorAuditLog(LogPath());
        // The anchor covers the creation event plus four logged events, so 5 is the last id it
        // covers.
        ASSERT_EQ(anchor.lastId, 5);

        c.change();
        // reviewSeesIt is true only for a gap in the middle of the ids. The other changes leave a
        // log that ReviewAuditLog finds consistent.
        EXPECT_EQ(ReviewAuditLog(LogPath()).HasFindings(), c.reviewSeesIt);
        EXPECT_EQ(Finding(anchor, LogPath()), c.finding);
    }
}

// Record counterpart of the log cases. Every change here leaves each entry's own digests valid, so
// record.Verify passes and only the anchor can show that published versions were lost or replaced.
TEST_F(AnchorTest, RecordChangesAfterTheAnchor) {
    struct Case {
        const char* name;
        std::function<void(Record&)> change;
        std::string finding;  // empty: the record still extends the anchor
    };
    // Before the anchor: version 1 published, a copy of the file aside,
    // version 2 published; entry 3 is the working copy.
    const Case cases[] = {
        {"working copy saved",
         [](Record& r) {
             // Saving the working copy only writes to entry 3, above the anchored last id of 2, so
             // the anchor is still extended.
             r.Save({1, 2, 3});
         },
         ""},
        {"saved and published",
         [](Record& r) {
             r.Save({1, 2, 3});
             // Publishing adds versions after id 2 and leaves entries 1 and 2 unchanged.
             r.Publish();
         },
         ""},
        {"rolled back to the older copy", [this](Record&) { PutBack("old.nvk", "record.nvk"); },
         kRolledBack + "the last id is now 1, the anchor covers up to 2"},
        {"version replaced by an older signed one",
         [this](Record&) {
             // Entry 2 takes entry 1's columns together with entry 1's signatures, so it verifies
             // by itself while the digest over ids 1 and 2 no longer matches.
             test::Execute(RecordPath(), GetKey(),
                           "UPDATE Entry SET (Content, ContentDigitalSignature, Created, "
                           "Modified, Name, Action, OtherDigitalSignature) = (SELECT Content, "
                           "ContentDigitalSignature, Created, Modified, Name, Action, "
                           "OtherDigitalSignature FROM Entry WHERE id = 1) WHERE id = 2");
         },
         "rows up to 2 " + kDiffer},
        // An import of an export keeps the newest published version only:
        // legitimate, and yet no longer what the anchor covered.
        {"replaced by an import of its own export",
         [this](Record& r) {
             // The record is exported and the export imported back into the same file.
             r.Export(folder_->File("record.exp"));
             r.Import(folder_->File("record.exp"));
         },
         "rows up to 2 " + kDiffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        // The Record object stays open across the change, so the cases that replace the file
        // underneath it also test Verify on that object afterwards.
        Record record(RecordPath(), false);
        record.Save({10, 11});
        record.Publish();
        // old.nvk is copied while only version 1 is published, which is why putting it back gives
        // "the last id is now 1".
        fs::copy_file(File("record.nvk"), File("old.nvk"));
        record.Save({20, 21});
        record.Publish();
        // Two versions are published here and entry 3 is the working copy, so the anchor covers up
        // to id 2.
        const Anchor anchor = AnchorRecord(RecordPath());
        ASSERT_EQ(anchor.kind, Anchor::Kind::Record);
        ASSERT_EQ(anchor.lastId, 2);

        c.change(record);
        // Verify returns 0 in every case: none of the changes breaks a single entry's digests.
        EXPECT_EQ(record.Verify(), 0);
        EXPECT_EQ(Finding(anchor, RecordPath()), c.finding);
    }
}

// With no published entry, lastId is 0 and the anchor covers no rows. Saving the working copy
// leaves nothing to differ, and the first publication gives lastIdNow 1 while the file still
// extends the anchor.
TEST_F(AnchorTest, ARecordWithNothingPublishedAnchorsNothing) {
    Record record(RecordPath(), false);
    record.Save({1});
    const Anchor anchor = AnchorRecord(RecordPath());
    EXPECT_EQ(anchor.lastId, 0);
    record.Save({2});
    EXPECT_EQ(Finding(anchor, RecordPath()), "");
    record.Publish();
    const AnchorCheck check = CheckAnchor(anchor, RecordPath());
    EXPECT_TRUE(check.extends);
    EXPECT_EQ(check.lastIdNow, 1);
}

// An anchor of one kind checked against a file of the other kind throws before the file is
// compared. The two directions throw different codes.
TEST_F(AnchorTest, AFileOfTheOtherKindIsNotRead) {
    // The record file is created first, so both the log and the record exist when each is
    // anchored.
    Record record(RecordPath(), false);
    const Anchor ofLog = AnchorAuditLog(LogPath());
    const Anchor ofRecord = AnchorRecord(RecordPath());
    EXPECT_EQ(test::ThrownText([&] { (void)CheckAnchor(ofLog, RecordPath()); }), "NorvakProxy:1710");
    EXPECT_EQ(test::ThrownText([&] { (void)CheckAnchor(ofRecord, LogPath()); }), "NorvakProxy:1510");
}

// An anchor written with ToText and read back with Anchor::Parse must keep its kind, last id,
// digest and time, and it must still check against the file.
TEST_F(AnchorTest, TextReadsBack) {
    LogEvent(L"second", 1);
    const Anchor anchor = AnchorAuditLog(LogPath());
    const std::string text = anchor.ToText();
    // rfind with position 0 returns 0 only when the text starts with these fixed lines. The digest
    // and the time that follow vary from run to run.
    EXPECT_EQ(text.rfind("norvak-anchor 1\nkind audit-log\nlast-id 2\nsha256 ", 0), 0u) << text;
    const std::optional<Anchor> read = Anchor::Parse(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, anchor.kind);
    EXPECT_EQ(read->lastId, 2);
    EXPECT_EQ(read->digest, anchor.digest);
    EXPECT_EQ(read->time, anchor.time);
    EXPECT_TRUE(CheckAnchor(*read, LogPath()).extends);

    // Ids below 1, which only tampering gives, are covered under a last id
    // of 0 that the text can hold.
    test::Execute(LogPath(), GetKey(), "UPDATE Log SET id = -id");
    // After every id is negated, no row has an id above 0, so the last id is 0. The digest still
    // covers the negated rows, so it differs from the first anchor's, and the text holding that
    // digest still parses.
    const Anchor negative = AnchorAuditLog(LogPath());
    EXPECT_EQ(negative.lastId, 0);
    ASSERT_TRUE(Anchor::Parse(negative.ToText()));
    EXPECT_EQ(Anchor::Parse(negative.ToText())->digest, negative.digest);
    EXPECT_NE(negative.digest, anchor.digest);
}

// Anchor::Parse accepts the five lines in any order, with or without a final newline and with LF
// or CR LF line ends. It refuses a missing, repeated or unknown line, a blank line, stray spaces,
// an unknown kind, and an id that has a sign or a leading zero or lies outside 0 to the largest
// signed 64-bit value. It also refuses a digest that is not 64 lower-case hex digits and a time
// that is not the shown UTC form or is out of range.
TEST(AnchorText, OnlyAnAnchorsTextParses) {
    // 64 lower-case hex digits: a well-formed sha256 value, used by every case that does not test
    // the digest line.
    const std::string digest(64, 'a');
    const std::string header = "norvak-anchor 1\n";
    const std::string kind = "kind record\n", id = "last-id 7\n", sha = "sha256 " + digest + "\n",
                      time = "time 2026-12-14T16:50:00Z\n";
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"as written", header + kind + id + sha + time, true},
        {"lines in another order", header + time + sha + id + kind, true},
        {"no last newline", header + kind + id + sha + "time 2026-12-14T16:50:00Z", true},
        {"lines ending in CR LF",
         "norvak-anchor 1\r\nkind record\r\nlast-id 7\r\nsha256 " + digest +
             "\r\ntime 2026-12-14T16:50:00Z\r\n",
         true},
        {"id 0", header + kind + "last-id 0\n" + sha + time, true},
        {"largest id", header + kind + "last-id 9223372036854775807\n" + sha + time, true},
        {"empty", "", false},
        {"header only", header, false},
        {"another version", "norvak-anchor 2\n" + kind + id + sha + time, false},
        {"header not first", kind + header + id + sha + time, false},
        {"time missing", header + kind + id + sha, false},
        {"kind twice", header + kind + kind + id + sha + time, false},
        {"unknown line", header + kind + id + sha + time + "note hello\n", false},
        {"blank line", header + kind + id + sha + time + "\n", false},
        {"space after a value", header + "kind record \n" + id + sha + time, false},
        {"two spaces", header + "kind  record\n" + id + sha + time, false},
        {"unknown kind", header + "kind log\n" + id + sha + time, false},
        {"negative id", header + kind + "last-id -1\n" + sha + time, false},
        {"signed id", header + kind + "last-id +7\n" + sha + time, false},
        {"leading zero", header + kind + "last-id 07\n" + sha + time, false},
        {"id too large", header + kind + "last-id 9223372036854775808\n" + sha + time, false},
        {"id empty", header + kind + "last-id \n" + sha + time, false},
        {"upper-case hex", header + kind + id + "sha256 " + std::string(64, 'A') + "\n" + time,
         false},
        {"not hex", header + kind + id + "sha256 " + std::string(63, 'a') + "g\n" + time, false},
        {"digest short", header + kind + id + "sha256 " + std::string(62, 'a') + "\n" + time,
         false},
        {"digest long", header + kind + id + "sha256 " + std::string(66, 'a') + "\n" + time, false},
        {"time with a space", header + kind + id + sha + "time 2026-12-14 16:50:00Z\n", false},
        {"time not UTC", header + kind + id + sha + "time 2026-12-14T16:50:00+01:00\n", false},
        {"month 13", header + kind + id + sha + "time 2026-13-14T16:50:00Z\n", false},
        {"hour 24", header + kind + id + sha + "time 2026-12-14T24:50:00Z\n", false},
        {"NUL inside", header + kind + id + sha + std::string("time 2026-12-14T16:50:00Z\0", 26),
         false},
    };
    // When a case parses, its kind and time must come out the same whatever the line order or line
    // ends were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Anchor> anchor = Anchor::Parse(c.text);
        EXPECT_EQ(anchor.has_value(), c.parses);
        if (anchor) {
            EXPECT_EQ(anchor->kind, Anchor::Kind::Record);
            EXPECT_EQ(anchor->time, "2026-12-14T16:50:00Z");
        }
    }
}

}  // namespace
}  // namespace Norvak
