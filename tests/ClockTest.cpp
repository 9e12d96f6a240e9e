/*
 * Runs each time-stamping operation under each pinned clock time, each pair in a fresh folder that
 * holds a record made at the real time. The operations are creating a record or blank entry,
 * saving, publishing, exporting, logging an event, and anchoring the audit log or a record. A time
 * the stored format cannot hold must be refused with the operation's opening step code,
 * value_too_large and a finding naming the year, and the folder's bytes must match the snapshot
 * taken just before. An accepted time must appear as stored text in the newest audit event, or as
 * the ISO time of the returned anchor.
 */
#include <gtest/gtest.h>
#include <norvak/Anchor.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/StepCodes.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// Every file of `folder`, by name, with its bytes.
std::map<std::string, std::vector<unsigned char>> Snapshot(const fs::path& folder) {
    // Keyed by name, so two snapshots are equal only when the same files hold the same bytes; a
    // file added, removed or changed makes them differ.
    std::map<std::string, std::vector<unsigned char>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = test::ReadBytes(entry.path());
    }
    return files;
}

// The clock set for one scope, the system's again after it.
class FixedClock {
  public:
    // Pins the platform clock to `seconds`; the destructor's nullopt hands it back to the system
    // clock.
    explicit FixedClock(std::time_t seconds) { platform::SetClockForTesting(seconds); }
    ~FixedClock() { platform::SetClockForTesting(std::nullopt); }
    // Copying is deleted so no second object can hand the clock back while this one still pins it.
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

struct ClockCase {
    std::time_t seconds;
    // The time as events store it; empty when no write may take it.
    std::string stored;
    // What a refusal says the clock says.
    std::string refusal;
};

// openingStep is the code a refused run must throw, checked against Exception::Code.
struct Operation {
    const char* name;
    int openingStep;
    // Runs the operation; the anchor it takes when it takes one.
    std::function<std::optional<Anchor>(Record&, const test::TempFolder&)> run;
};

TEST(ClockTest, ATimeRecordsCannotStoreIsRefusedBeforeAnythingIsWritten) {
    const ClockCase clocks[] = {
        {-62135596800, "", "year 1,"},
        {-30610224001, "", "year 999,"},
        {-30610224000, "1000-01-01 00:00:00", ""},
        {-1, "1969-12-31 23:59:59", ""},
        {253402300799, "9999-12-31 23:59:59", ""},
        {253402300800, "", "year 10000,"},
        {std::numeric_limits<std::time_t>::max(), "", "calendar cannot hold"},
    };
    const std::vector<unsigned char> content{'a', 'b'};
    const Operation operations[] = {
        {"Create", step::kCreateOpen,
         [](Record& record, const test::TempFolder& folder) {
             EXPECT_EQ(record.Create(folder.File("new.nvk"), false), 0);
             return std::optional<Anchor>();
         }},
        {"CreateBlankEntry", step::kBlankEntryOpen,
         [](Record& record, const test::TempFolder&) {
             record.CreateBlankEntry();
             return std::optional<Anchor>();
         }},
        {"Save", step::kSaveOpen,
         [&](Record& record, const test::TempFolder&) {
             record.Save(content);
             return std::optional<Anchor>();
         }},
        {"Publish", step::kPublishOpen,
         [](Record& record, const test::TempFolder&) {
             record.Publish();
             return std::optional<Anchor>();
         }},
        {"Export", step::kExportWrite,
         [](Record& record, const test::TempFolder& folder) {
             record.Export(folder.File("export.nvk"));
             return std::optional<Anchor>();
         }},
        {"LogEvent", step::kLogEventOpen,
         [](Record&, const test::TempFolder&) {
             LogEvent(L"an event", 1);
             return std::optional<Anchor>();
         }},
        {"AnchorAuditLog", step::kReviewOpen,
         [](Record&, const test::TempFolder& folder) {
             return std::optional<Anchor>(AnchorAuditLog(folder.File("audit.log")));
         }},
        {"AnchorRecord", step::kHistoryOpen,
         [](Record& record, const test::TempFolder&) {
             return std::optional<Anchor>(AnchorRecord(record.Path));
         }},
    };
    for (const Operation& operation : operations) {
        for (const ClockCase& clock : clocks) {
            SCOPED_TRACE(std::string(operation.name) + " at " + std::to_string(clock.seconds));
            // A fresh folder and audit log for each pair, so one case's writes cannot show in
            // another's snapshot or event count.
            test::TempFolder folder;
            Initialize(L"hij", folder.File("audit.log"));
            Record record;
            // Made before the clock is pinned, at the system time, so the operations that need an
            // existing record have one.
            ASSERT_EQ(record.Create(folder.File("record.nvk"), false), 0);
            const auto before = Snapshot(folder.path());
            const std::size_t eventsBefore = test::ReadEvents(folder.File("audit.log")).size();

            std::optional<Anchor> anchor;
            std::optional<Exception> failure;
            {
                // The scope ends before any assertion and the exception is caught inside it, so
                // the system clock is back even when the run throws.
                const FixedClock fixed(clock.seconds);
                try {
                    anchor = operation.run(record, folder);
                } catch (const Exception& thrown) {
                    failure = thrown;
                }
            }
            // An empty stored text marks a time no write may take: the call must throw and leave
            // every file byte for byte as it was.
            if (clock.stored.empty()) {
                ASSERT_TRUE(failure.has_value());
                EXPECT_EQ(failure->Code(), operation.openingStep);
                EXPECT_EQ(failure->Reason(), std::errc::value_too_large);
                // For example, one second before the year 1000 must mention "year 999,", and the
                // largest time_t must say the calendar cannot hold it.
                EXPECT_NE(platform::ToUtf8(failure->Finding()).find(clock.refusal),
                          std::string::npos)
                    << platform::ToUtf8(failure->Finding());
                EXPECT_EQ(Snapshot(folder.path()), before);
                continue;
            }
            ASSERT_FALSE(failure.has_value()) << failure->what();
            if (anchor) {
                std::string iso = clock.stored;
                // Index 10 is the space between date and time, so "1969-12-31 23:59:59" becomes
                // "1969-12-31T23:59:59", and with "Z" appended it is the anchor's form.
                iso[10] = 'T';
                const std::optional<Anchor> read = Anchor::Parse(anchor->ToText());
                ASSERT_TRUE(read.has_value()) << anchor->ToText();
                EXPECT_EQ(read->time, iso + "Z");
                continue;
            }
            const std::vector<test::StoredEvent> events =
                test::ReadEvents(folder.File("audit.log"));
            // An accepted write adds at least one event, and the newest one carries the pinned
            // time as stored.
            ASSERT_GT(events.size(), eventsBefore);
            EXPECT_EQ(platform::ToUtf8(events.back().created), clock.stored);
            EXPECT_FALSE(record.History().empty());
        }
    }
}

}  // namespace
}  // namespace Norvak
