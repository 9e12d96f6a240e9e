#include <gtest/gtest.h>
#include <norvak/Anchor.h>
#include <norvak/AuditLog.h>
#include <norvak/AuditReview.h>
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Text.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

using test::Snapshot;
using test::ThrownText;

// Calls written before the std::filesystem::path and std::span overloads
// came each still pick one overload (a wide literal the std::wstring one,
// braces the std::vector one), and narrow text reaches the path overloads;
// else this does not compile.
static_assert(requires(Record record, const Anchor& anchor) {
    Record(L"x", false);
    Record(L"x", record);
    record.Create(L"x", false);
    record.Export(L"x");
    record.Import(L"x");
    record.Save({});
    record.Save({1, 2, 3});
    Initialize(L"x", L"x");
    CreateAuditLog(L"x");
    ReviewAuditLog(L"x");
    SurveyFile(L"x");
    AnchorAuditLog(L"x");
    AnchorRecord(L"x");
    CheckAnchor(anchor, L"x");
    Record("x", false);
    SurveyFile(std::string("x"));
});
static_assert(std::is_nothrow_move_constructible_v<Record> &&
              std::is_nothrow_move_assignable_v<Record> && std::is_copy_constructible_v<Record> &&
              std::is_copy_assignable_v<Record>);

// Every file name below starts with letters outside ASCII.
const std::u8string kStem = u8"é✓記録-";

// A fresh folder with an audit log of its own and the library started on it.
class Place {
  public:
    Place() { Initialize(L"hij", Wide(u8"audit.log")); }

    // `name` after the stem, as the library's wide text and as a path.
    std::wstring Wide(const std::u8string& name) const {
        const std::u8string utf8 = kStem + name;
        return folder_.File(std::string(utf8.begin(), utf8.end()));
    }
    fs::path Path(const std::u8string& name) const { return folder_.path() / (kStem + name); }
    // A handle on the record file `name`.
    Record Handle(const std::u8string& name) const {
        Record record;
        record.Path = Wide(name);
        return record;
    }

    // `path` without the folder, which differs from place to place.
    std::string Inside(const std::wstring& path) const {
        return platform::ToUtf8(path).substr(folder_.path().native().size());
    }
    const fs::path& Folder() const { return folder_.path(); }

  private:
    test::TempFolder folder_;
};

// A record file at `name` in `place`, with `content` saved in it.
Record MadeRecord(const Place& place, const std::u8string& name,
                  const std::vector<unsigned char>& content) {
    Record record(place.Wide(name), false);
    record.Save(content);
    return record;
}

const std::vector<unsigned char> kContent = {10, 11, 12, 13, 14};

std::string Text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A file named either way: the wide text or the path of the same name.
using Name = std::variant<std::wstring, fs::path>;

// Each operation that takes a path works on the same file, and gives the
// same result, whether it is named by its wide text or by its path: the
// operation runs in two places alike, once each way, and what it returns
// and the names of the files it leaves behind must agree.
TEST(OverloadsTest, APathNamesTheFileItsWideTextNames) {
    struct Case {
        const char* operation;
        std::u8string name;  // of the file it is given, after the stem
        std::function<std::string(const Place&, const Name&)> run;
    };
    const auto surveyed = [](const Place& place, const std::u8string& name) {
        const FileSurvey survey = SurveyFile(place.Wide(name));
        return std::to_string(static_cast<int>(survey.key)) + " " +
               std::to_string(survey.entries.size());
    };
    const Case cases[] = {
        {"Record(path, overwrite)", u8"r",
         [](const Place& place, const Name& name) {
             Record record = std::visit([](const auto& n) { return Record(n, false); }, name);
             record.Save(kContent);
             return place.Inside(record.Path) + " " + Text(place.Handle(u8"r").Load(false));
         }},
        {"Record::Create", u8"r",
         [](const Place& place, const Name& name) {
             Record record;
             const auto create = [&](const auto& n) { return record.Create(n, false); };
             const int made = std::visit(create, name);
             const int found = std::visit(create, name);
             return std::to_string(made) + std::to_string(found) + " " + place.Inside(record.Path);
         }},
        {"Record(newPath, source)", u8"r",
         [](const Place& place, const Name& name) {
             const Record source = MadeRecord(place, u8"source", kContent);
             const Record copy = std::visit([&](const auto& n) { return Record(n, source); }, name);
             return place.Inside(copy.Path) + " " + Text(place.Handle(u8"r").Load(false));
         }},
        {"Record::Export", u8"r",
         [&](const Place& place, const Name& name) {
             const Record source = MadeRecord(place, u8"source", kContent);
             std::visit([&](const auto& n) { source.Export(n); }, name);
             return surveyed(place, u8"r");
         }},
        {"Record::Import", u8"r",
         [](const Place& place, const Name& name) {
             MadeRecord(place, u8"other", kContent).Export(place.Wide(u8"r"));
             Record record = MadeRecord(place, u8"record", {1});
             std::visit([&](const auto& n) { record.Import(n); }, name);
             return Text(record.Load(false));
         }},
        {"ReviewAuditLog", u8"audit.log",
         [](const Place&, const Name& name) {
             const AuditLogReview review =
                 std::visit([](const auto& n) { return ReviewAuditLog(n); }, name);
             return std::to_string(review.events.size()) + " " +
                    std::to_string(review.HasFindings());
         }},
        {"SurveyFile", u8"r",
         [&](const Place& place, const Name& name) {
             MadeRecord(place, u8"r", kContent).Publish();
             const FileSurvey survey =
                 std::visit([](const auto& n) { return SurveyFile(n); }, name);
             return std::to_string(survey.entries.size()) + " " +
                    std::to_string(*survey.entries.at(0).contentSize) + " " +
                    surveyed(place, u8"r");
         }},
        {"AnchorAuditLog", u8"audit.log",
         [](const Place& place, const Name& name) {
             const Anchor anchor =
                 std::visit([](const auto& n) { return AnchorAuditLog(n); }, name);
             return std::to_string(anchor.lastId) + " " +
                    std::to_string(CheckAnchor(anchor, place.Wide(u8"audit.log")).extends);
         }},
        {"AnchorRecord", u8"r",
         [](const Place& place, const Name& name) {
             MadeRecord(place, u8"r", kContent).Publish();
             const Anchor anchor = std::visit([](const auto& n) { return AnchorRecord(n); }, name);
             return std::to_string(anchor.lastId) + " " +
                    std::to_string(CheckAnchor(anchor, place.Wide(u8"r")).extends);
         }},
        {"CheckAnchor", u8"r",
         [](const Place& place, const Name& name) {
             MadeRecord(place, u8"r", kContent).Publish();
             const Anchor anchor = AnchorRecord(place.Wide(u8"r"));
             const AnchorCheck check =
                 std::visit([&](const auto& n) { return CheckAnchor(anchor, n); }, name);
             return std::to_string(check.extends) + " " + std::to_string(check.lastIdNow);
         }},
        {"CreateAuditLog", u8"r",
         [](const Place& place, const Name& name) {
             const int made = std::visit([](const auto& n) { return CreateAuditLog(n); }, name);
             LogEvent(L"after", 1);
             return std::to_string(made) + " " +
                    std::to_string(ReviewAuditLog(place.Wide(u8"r")).events.size());
         }},
        {"Initialize", u8"r",
         [](const Place& place, const Name& name) {
             std::visit([](const auto& n) { Initialize(L"hij", n); }, name);
             MadeRecord(place, u8"record", kContent);
             return std::to_string(ReviewAuditLog(place.Wide(u8"r")).events.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        std::string seen[2];  // what it returned, then the names of the files it left
        for (int byPath = 0; byPath < 2; ++byPath) {
            const Place place;
            try {
                seen[byPath] = byPath != 0 ? c.run(place, place.Path(c.name))
                                           : c.run(place, place.Wide(c.name));
            } catch (const Exception& failure) {
                seen[byPath] = "throws " + platform::ToUtf8(failure.GetText());
            }
            for (const auto& file : Snapshot(place.Folder())) {
                seen[byPath] += " | " + file.first;
            }
        }
        EXPECT_EQ(seen[1], seen[0]);
    }
}

// A path whose bytes are not UTF-8 has no wide text: each operation refuses
// it at its opening step and touches nothing, neither a file at those bytes
// nor the file its text would name with U+FFFD for the bad byte, which each
// case also runs beside.
TEST(OverloadsTest, APathThatIsNotUtf8IsRefusedAndTouchesNothing) {
    enum class Other { AuditLog, RecordFile, PlainFile };
    struct Case {
        const char* operation;
        int openingStep;
        Other other;
        std::function<void(Record& record, const fs::path& bad)> run;
    };
    const Case cases[] = {
        {"Initialize", 100, Other::AuditLog,
         [](Record&, const fs::path& bad) { Initialize(L"hij", bad); }},
        {"CreateAuditLog", 100, Other::AuditLog,
         [](Record&, const fs::path& bad) { CreateAuditLog(bad); }},
        {"Record(path, overwrite)", 305, Other::RecordFile,
         [](Record&, const fs::path& bad) { Record(bad, false); }},
        {"Record::Create", 305, Other::RecordFile,
         [](Record& record, const fs::path& bad) {
             const std::wstring before = record.Path;
             try {
                 record.Create(bad, false);
             } catch (const Exception&) {
                 EXPECT_EQ(record.Path, before);
                 throw;
             }
         }},
        {"Record(newPath, source)", 100, Other::RecordFile,
         [](Record& record, const fs::path& bad) { Record(bad, record); }},
        {"Record::Export", 1100, Other::RecordFile,
         [](Record& record, const fs::path& bad) { record.Export(bad); }},
        {"Record::Import", 1100, Other::PlainFile,
         [](Record& record, const fs::path& bad) { record.Import(bad); }},
        {"ReviewAuditLog", 1700, Other::AuditLog,
         [](Record&, const fs::path& bad) { (void)ReviewAuditLog(bad); }},
        {"SurveyFile", 1800, Other::RecordFile,
         [](Record&, const fs::path& bad) { (void)SurveyFile(bad); }},
        {"AnchorAuditLog", 1700, Other::AuditLog,
         [](Record&, const fs::path& bad) { (void)AnchorAuditLog(bad); }},
        {"AnchorRecord", 1500, Other::RecordFile,
         [](Record&, const fs::path& bad) { (void)AnchorRecord(bad); }},
        {"CheckAnchor of an audit log anchor", 1700, Other::AuditLog,
         [](Record&, const fs::path& bad) {
             Anchor anchor;
             anchor.kind = Anchor::Kind::AuditLog;
             (void)CheckAnchor(anchor, bad);
         }},
        {"CheckAnchor of a record anchor", 1500, Other::RecordFile,
         [](Record&, const fs::path& bad) {
             Anchor anchor;
             anchor.kind = Anchor::Kind::Record;
             (void)CheckAnchor(anchor, bad);
         }},
    };
    const std::string badName = "bad-\xFF.nvk";
    const std::string replacedName = "bad-\xEF\xBF\xBD.nvk";  // U+FFFD for the bad byte
    ASSERT_FALSE(platform::IsUtf8(badName));
    ASSERT_EQ(platform::FromUtf8(badName), platform::FromUtf8(replacedName));
    for (const Case& c : cases) {
        for (const bool withOther : {false, true}) {
            SCOPED_TRACE(std::string(c.operation) + (withOther ? " beside another file" : ""));
            const Place place;
            Record record = MadeRecord(place, u8"record", kContent);
            const fs::path replaced = place.Folder() / replacedName;
            if (withOther && c.other == Other::AuditLog) {
                fs::copy_file(place.Path(u8"audit.log"), replaced);
            } else if (withOther && c.other == Other::RecordFile) {
                Record(platform::FromUtf8(replaced.native()), false);
            } else if (withOther) {
                test::WriteBytes(replaced, kContent);
            }
            const auto before = Snapshot(place.Folder());
            EXPECT_EQ(ThrownText([&] { c.run(record, place.Folder() / badName); }),
                      "NorvakProxy:" + std::to_string(c.openingStep));
            EXPECT_EQ(Snapshot(place.Folder()), before);
        }
    }
}

// Content saved from a std::span, of unsigned char or of std::byte, loads
// back as saved, as from a std::vector or braces; the action is kept too.
TEST(OverloadsTest, SavedSpansLoadBackAsSaved) {
    static const std::array<unsigned char, 3> kArray = {7, 8, 9};
    struct Case {
        const char* how;
        std::vector<unsigned char> saved;
        std::function<void(Record&, const std::wstring*)> save;
    };
    const Case cases[] = {
        {"std::vector", kContent,
         [](Record& r, const std::wstring* action) { r.Save(kContent, action); }},
        {"braces",
         {1, 2, 3},
         [](Record& r, const std::wstring* action) {
             r.Save({1, 2, 3}, action);
         }},
        {"empty braces", {}, [](Record& r, const std::wstring* action) { r.Save({}, action); }},
        {"std::array",
         {7, 8, 9},
         [](Record& r, const std::wstring* action) { r.Save(kArray, action); }},
        {"part of a buffer of unsigned char",
         {11, 12, 13},
         [](Record& r, const std::wstring* action) {
             r.Save(std::span<const unsigned char>(kContent).subspan(1, 3), action);
         }},
        {"std::byte", kContent,
         [](Record& r, const std::wstring* action) {
             r.Save(std::as_bytes(std::span(kContent)), action);
         }},
    };
    const Place place;
    const std::wstring action = L"Scanned";
    for (const Case& c : cases) {
        for (const std::wstring* given : {static_cast<const std::wstring*>(nullptr), &action}) {
            SCOPED_TRACE(std::string(c.how) + (given != nullptr ? " with an action" : ""));
            Record record(place.Wide(u8"record"), true);
            c.save(record, given);
            EXPECT_EQ(record.Load(false), c.saved);
            EXPECT_EQ(record.Verify(), 0);
            EXPECT_EQ(record.History().back().action, given != nullptr ? action : L"Modified");
        }
    }
}

// A copied or moved-to handle names the file the original named; a
// moved-from one names none, unless it was moved onto itself. No file is
// copied.
TEST(OverloadsTest, MovedAndCopiedHandlesKeepTheirPath) {
    struct Case {
        const char* how;
        std::function<Record(Record&)> take;
        bool sourceKeepsPath;
    };
    const Case cases[] = {
        {"copy construction", [](Record& r) { return Record(r); }, true},
        {"copy assignment",
         [](Record& r) {
             Record copy;
             copy = r;
             return copy;
         },
         true},
        {"move construction", [](Record& r) { return Record(std::move(r)); }, false},
        {"move assignment",
         [](Record& r) {
             Record taken;
             taken = std::move(r);
             return taken;
         },
         false},
        {"move onto itself",
         [](Record& r) {
             Record& same = r;
             r = std::move(same);
             return r;
         },
         true},
    };
    const Place place;
    const std::wstring path = MadeRecord(place, u8"record", kContent).Path;
    const auto before = Snapshot(place.Folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Record source;
        source.Path = path;
        const Record taken = c.take(source);
        EXPECT_EQ(taken.Path, path);
        EXPECT_EQ(source.Path, c.sourceKeepsPath ? path : L"");
        EXPECT_EQ(taken.Load(false), kContent);
        EXPECT_EQ(Snapshot(place.Folder()), before);
    }
}

}  // namespace
}  // namespace Norvak
