/*
 * Compares record files with what an audit log says of them. Record-file events whose digest
 * matches are read back into per-path histories, by matching each text against layouts made from
 * the compat event texts with kField in every field. Each listed file is opened as a Record, and
 * its published entries and seals are compared with its history, or it is marked Undecidable when
 * the log cannot tell. Finally, absolute in-scope paths that the log names, that were not listed
 * and that no longer exist are reported Missing.
 */
#include <norvak/AuditLog.h>
#include <norvak/CrossCheck.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/Compatibility.h"
#include "platform/Text.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// Stands for each field when an event text is made to learn its layout.
constexpr wchar_t kField = L'\x01';

// What an event does to the history of the path it names.
enum class EventKind { Created, Imported, Published, Sealed, Mentioned };

// The layout of one kind of event text: the literal pieces around its
// fields, which field is the record's path, and what each field may hold.
struct EventLayout {
    EventKind kind;
    std::vector<std::wstring> pieces;  // one more than the fields
    // Index among the fields, not the pieces, of the one that holds the record's path.
    std::size_t pathField;
    // Extra test on a candidate split; a split whose fields fail it is no reading.
    std::function<bool(const std::vector<std::wstring>&)> fits;
};

// Splits a formatter's output at each kField, so n fields always give n+1 pieces, and the first or
// last may be empty. Example: "from ", a field, " to ", a field gives "from ", " to " and "".
std::vector<std::wstring> Pieces(const std::wstring& text) {
    std::vector<std::wstring> pieces(1);
    for (const wchar_t c : text) {
        if (c == kField) {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    return pieces;
}

bool AnyFits(const std::vector<std::wstring>&) {
    return true;
}

bool IsNumber(const std::wstring& text) {
    // Digits only, with no sign, so the version that wcstoll reads from it is a plain decimal.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool HasNoBlank(const std::wstring& text) {
    return !text.empty() && text.find_first_of(L" \t") == std::wstring::npos;
}

const std::vector<EventLayout>& Layouts() {
    // Built once on first use. The order matters, as Read takes the first layout that yields any
    // reading, and two layouts share the Imported kind with their path in different fields.
    static const std::vector<EventLayout> layouts = [] {
        const std::wstring f(1, kField);
        return std::vector<EventLayout>{
            {EventKind::Created, Pieces(compat::CreatedRecordEvent(f)), 0, AnyFits},
            {EventKind::Imported, Pieces(compat::ImportedEvent(f, f, f)), 2, AnyFits},
            {EventKind::Imported, Pieces(compat::ImportedForeignEvent(f, f)), 1, AnyFits},
            {EventKind::Published, Pieces(compat::PublishedEvent(f)), 0, AnyFits},
            {EventKind::Sealed, Pieces(compat::SealedEvent(f, f, f, f)), 1,
             [](const std::vector<std::wstring>& fields) {
                 // A version is a number; a meaning and a principal hold no blank.
                 return IsNumber(fields[0]) && HasNoBlank(fields[2]) && HasNoBlank(fields[3]);
             }},
            {EventKind::Mentioned, Pieces(compat::CreatedBlankEvent(f)), 0, AnyFits},
            {EventKind::Mentioned, Pieces(compat::SavedEvent(f)), 0, AnyFits},
        };
    }();
    return layouts;
}

// The words event texts separate a path from other fields with, where
// nothing else tells them apart: the pieces inside the import and export
// texts.
const std::vector<std::wstring>& Separators() {
    // Only inner pieces are taken, those between two fields, since only they can also turn up
    // inside a path field; each word is kept once.
    static const std::vector<std::wstring> separators = [] {
        const std::wstring f(1, kField);
        std::vector<std::wstring> words;
        for (const std::wstring& text :
             {compat::ImportedEvent(f, f, f), compat::ImportedForeignEvent(f, f),
              compat::ExportedEvent(f, f)}) {
            const std::vector<std::wstring> pieces = Pieces(text);
            for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
                if (std::find(words.begin(), words.end(), pieces[i]) == words.end()) {
                    words.push_back(pieces[i]);
                }
            }
        }
        return words;
    }();
    return separators;
}

// Every way `text` reads as `layout`, from piece `piece` at `at` on, with
// the fields read so far in `fields`; each that fits is added to `out`.
void Readings(const std::wstring& text, const EventLayout& layout, std::size_t piece,
              std::size_t at, std::vector<std::wstring>& fields,
              std::vector<std::vector<std::wstring>>& out) {
    const std::wstring& next = layout.pieces[piece];
    if (piece + 1 == layout.pieces.size()) {
        // The last piece ends the text.
        if (text.size() - at >= next.size() &&
            text.compare(text.size() - next.size(), next.size(), next) == 0) {
            // The field runs from `at` to where the last piece begins; the size test above keeps
            // that length from going negative.
            fields.push_back(text.substr(at, text.size() - next.size() - at));
            if (layout.fits(fields)) {
                out.push_back(fields);
            }
            fields.pop_back();
        }
        return;
    }
    // Every occurrence of the next piece is tried, not only the first. Example: pieces "x ", " to
    // " and "" on "x a to b to c" give two readings: "a" then "b to c", and "a to b" then "c".
    for (std::size_t found = text.find(next, at); found != std::wstring::npos;
         found = text.find(next, found + 1)) {
        fields.push_back(text.substr(at, found - at));
        Readings(text, layout, piece + 1, found + next.size(), fields, out);
        fields.pop_back();
    }
}

// What one event says: its kind and every path it may be about (more than
// one when separators in the text make it ambiguous), with the sealed
// version for a seal's event.
struct ReadEvent {
    EventKind kind = EventKind::Mentioned;
    std::set<std::wstring> paths;
    std::int64_t version = 0;
};

std::optional<ReadEvent> Read(const std::wstring& detail) {
    for (const EventLayout& layout : Layouts()) {
        if (detail.compare(0, layout.pieces[0].size(), layout.pieces[0]) != 0) {
            continue;
        }
        std::vector<std::wstring> fields;
        std::vector<std::vector<std::wstring>> readings;
        Readings(detail, layout, 1, layout.pieces[0].size(), fields, readings);
        // A matching prefix with no fitting split falls through, so a later layout with the same
        // start can still claim the text.
        if (readings.empty()) {
            continue;
        }
        ReadEvent event;
        event.kind = layout.kind;
        for (const std::vector<std::wstring>& reading : readings) {
            // Readings that agree on the path collapse in the set; only differing paths make the
            // event ambiguous.
            event.paths.insert(reading[layout.pathField]);
        }
        if (layout.kind == EventKind::Sealed) {
            event.version = std::wcstoll(readings.front()[0].c_str(), nullptr, 10);
        }
        return event;
    }
    return std::nullopt;
}

// What the log says of one path.
struct PathHistory {
    bool started = false;    // an event created or imported it
    bool imported = false;   // the last such event was an import
    bool ambiguous = false;  // an event may be about it or another path
    std::int64_t published = 0;
    std::map<std::int64_t, std::size_t> sealEvents;  // by version
};

std::map<std::wstring, PathHistory> Histories(const AuditLogReview& log) {
    std::map<std::wstring, PathHistory> histories;
    for (const AuditEventInfo& event : log.events) {
        // An event whose digest does not match, or of another type, is skipped entirely, so it
        // neither starts nor extends a history.
        if (!event.digestMatches || event.type != kEventRecordFile) {
            continue;
        }
        const std::optional<ReadEvent> read = Read(event.detail);
        if (!read) {
            continue;
        }
        // Such an event marks each of its paths ambiguous and changes no counts.
        if (read->paths.size() > 1) {
            for (const std::wstring& path : read->paths) {
                histories[path].ambiguous = true;
            }
            continue;
        }
        PathHistory& history = histories[*read->paths.begin()];
        switch (read->kind) {
            case EventKind::Created:
            case EventKind::Imported:
                // A new creation or import starts the path over, dropping counts left by an
                // earlier file at the same path.
                history.started = true;
                history.imported = read->kind == EventKind::Imported;
                history.published = 0;
                history.sealEvents.clear();
                break;
            case EventKind::Published:
                ++history.published;
                break;
            case EventKind::Sealed:
                // Two seal events of one version count as 2, so a repeated event shows against a
                // single seal.
                ++history.sealEvents[read->version];
                break;
            case EventKind::Mentioned:
                break;
        }
    }
    return histories;
}

std::string Words(const std::wstring& text) {
    return platform::ToUtf8(text);
}

std::string Versions(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " published version" : " published versions");
}

// Why the log cannot decide what the file at `path` should hold, or empty.
std::string Undecidable(const std::wstring& path, const PathHistory* history) {
    // Tested before the history, since an event naming such a path may have been split at the
    // separator and counted under another path.
    for (const std::wstring& separator : Separators()) {
        if (path.find(separator) != std::wstring::npos) {
            return "its path holds '" + Words(separator) +
                   "', which the event texts separate paths with";
        }
    }
    if (history != nullptr && history->ambiguous) {
        return "an event may name it or another path (its text holds a separator twice)";
    }
    // Reached with no history (the log never names the path) or with one made only of published,
    // sealed or mentioned events.
    if (history == nullptr || !history->started) {
        return "no event created or imported this path: a copy (which logs no event), a file "
               "made under another log, or one logged by a relative path";
    }
    return "";
}

// The versions whose seals in `held` and events in `history` differ in
// number; after an import only an event without its seal counts.
std::vector<SealDisagreement> SealsAgainstEvents(const std::vector<SealInfo>& held,
                                                 const PathHistory& history) {
    std::map<std::int64_t, SealDisagreement> versions;
    for (const SealInfo& seal : held) {
        SealDisagreement& version = versions[seal.entryId];
        version.version = seal.entryId;
        ++version.seals;
    }
    for (const auto& [id, count] : history.sealEvents) {
        SealDisagreement& version = versions[id];
        version.version = id;
        version.events = count;
    }
    std::vector<SealDisagreement> differing;
    for (const auto& [id, version] : versions) {
        // More events than seals always differs; more seals than events differs only without an
        // import. Example: 2 seals and 1 event for version 5 differ unless the path was last
        // imported, while 0 seals and 1 event always differ.
        if (version.events > version.seals ||
            (version.seals > version.events && !history.imported)) {
            differing.push_back(version);
        }
    }
    return differing;
}

void Check(RecordCrossCheck& check, const PathHistory& history) {
    check.expected = history.published;
    Record record;
    record.Path = check.path;
    std::vector<SealInfo> seals;
    try {
        const std::vector<EntryInfo> entries = record.History();
        check.held = std::count_if(entries.begin(), entries.end(),
                                   [](const EntryInfo& entry) { return entry.published; });
        seals = record.Seals();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        check.verdict = CrossVerdict::Undecidable;
        // Counts are cleared, so a file that cannot be read reports neither an expectation nor a
        // holding.
        check.expected = 0;
        check.held = 0;
        check.reason = std::string("cannot be read: ") + failure.what();
        return;
    }
    check.seals = SealsAgainstEvents(seals, history);
    // Rollback takes precedence: seal differences are still stored in check.seals but not named in
    // the verdict. Holding more published versions than expected is no finding here.
    if (check.held < check.expected) {
        check.verdict = CrossVerdict::Rollback;
        check.reason = "the log expects " + Versions(check.expected) + ", the file holds " +
                       std::to_string(check.held);
    } else if (!check.seals.empty()) {
        check.verdict = CrossVerdict::SealsDisagree;
        check.reason = "seals and their events differ for " + std::to_string(check.seals.size()) +
                       (check.seals.size() == 1 ? " version" : " versions");
    }
}

bool IsGone(const std::wstring& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link is not gone, and any failure other
    // than not-found also counts as present.
    return fs::symlink_status(fs::path(platform::ToUtf8(path)), error).type() ==
           fs::file_type::not_found;
}

bool InScope(const std::wstring& path, const std::vector<std::wstring>& scope) {
    return scope.empty() || std::any_of(scope.begin(), scope.end(), [&](std::wstring folder) {
               // Trailing slashes are stripped, keeping "/" itself, and then one is appended. So
               // "/data//" matches "/data/x" but not "/database", and "/" matches every absolute
               // path.
               while (folder.size() > 1 && folder.back() == L'/') {
                   folder.pop_back();
               }
               folder += folder == L"/" ? L"" : L"/";
               return path.compare(0, folder.size(), folder) == 0;
           });
}

}  // namespace

const char* CrossVerdictName(CrossVerdict verdict) noexcept {
    switch (verdict) {
        case CrossVerdict::Ok:
            return "ok";
        case CrossVerdict::Rollback:
            return "rollback";
        case CrossVerdict::Missing:
            return "missing";
        case CrossVerdict::SealsDisagree:
            return "seals-disagree";
        case CrossVerdict::Undecidable:
            return "undecidable";
    }
    return "undecidable";
}

bool CrossCheckReview::HasFindings() const {
    return std::any_of(records.begin(), records.end(), [](const RecordCrossCheck& record) {
        // Only Rollback, Missing and SealsDisagree are findings; Undecidable is not.
        return record.verdict != CrossVerdict::Ok && record.verdict != CrossVerdict::Undecidable;
    });
}

CrossCheckReview CrossCheckRecords(const AuditLogReview& log,
                                   const std::vector<std::wstring>& files,
                                   const std::vector<std::wstring>& scope) {
    const std::map<std::wstring, PathHistory> histories = Histories(log);
    CrossCheckReview review;
    for (const std::wstring& file : files) {
        RecordCrossCheck& check = review.records.emplace_back();
        check.path = file;
        const auto found = histories.find(file);
        const PathHistory* history = found == histories.end() ? nullptr : &found->second;
        check.reason = Undecidable(file, history);
        if (!check.reason.empty()) {
            check.verdict = CrossVerdict::Undecidable;
            continue;
        }
        // history is not null here, since Undecidable gives a reason whenever it is.
        Check(check, *history);
    }
    for (const auto& [path, history] : histories) {
        // A relative path is skipped, as it would be looked up from this process's working folder.
        if (history.ambiguous || !fs::path(platform::ToUtf8(path)).is_absolute() ||
            std::find(files.begin(), files.end(), path) != files.end() || !InScope(path, scope) ||
            !IsGone(path)) {
            continue;
        }
        RecordCrossCheck& check = review.records.emplace_back();
        check.path = path;
        check.verdict = CrossVerdict::Missing;
        check.expected = history.published;
        // A path with no published version is reported as well, as is one known only from mentions
        // or seals and never created.
        check.reason =
            "the log names it, with " + Versions(history.published) + ", and no file is there";
    }
    return review;
}

}  // namespace Norvak
