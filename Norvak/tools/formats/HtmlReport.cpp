/*
 * Renders the whole evidence report as one self-contained HTML page from a ReportModel.
 * RenderHtmlReport appends, in order, the header with its summary, the scope, the grid of files,
 * the cross-check table, the audit-log section and one section per record file. All of these go
 * into a single string that each helper extends. Every text from a file, log or user goes through
 * EscapeHtml, and the page's Content-Security-Policy allows only inline style. The audit timeline
 * is an inline SVG built by Timeline. The legend above it uses the hatch pattern that Timeline
 * defines.
 */
#include "formats/HtmlReport.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "formats/EntryFields.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

// Findings, passes and types are told apart by words and symbols as well as
// by colour, so that a black-and-white print reads the same.
constexpr const char* kPass = "\u2713";        // ✓
constexpr const char* kFail = "\u2717";        // ✗
constexpr const char* kFindings = "\u26a0";    // ⚠
constexpr const char* kUnreadable = "\u2298";  // ⊘

// Everything the document looks like. Light backgrounds only: the report is
// printed and archived.
constexpr const char* kStyle = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1180px; padding: 24px 32px 40px; color: #1b1f24;
  background: #fff; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto,
  "Helvetica Neue", Arial, "Noto Sans", "Liberation Sans", "DejaVu Sans", sans-serif; }
h1 { font-size: 22px; margin: 0 0 10px; }
h2 { font-size: 17px; margin: 28px 0 10px; padding-bottom: 3px; border-bottom: 2px solid #1b1f24; }
h3 { font-size: 15px; margin: 22px 0 6px; overflow-wrap: anywhere; }
code, .mono { font-family: ui-monospace, "SFMono-Regular", Menlo, Consolas, "DejaVu Sans Mono",
  "Liberation Mono", monospace; font-size: 12.5px; overflow-wrap: anywhere; }
.meta { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 0 0 12px; }
.meta dt { font-weight: 600; color: #4a5059; }
.meta dd { margin: 0; overflow-wrap: anywhere; }
.summary { margin: 0; padding: 8px 12px; border: 2px solid; border-radius: 4px; font-weight: 600; }
.summary.ok { border-color: #1e7b34; background: #eaf6ec; }
.summary.bad { border-color: #b00020; background: #fdecee; }
.pass { color: #1e7b34; font-weight: 700; }
.fail { color: #b00020; font-weight: 700; }
.none { color: #5b616b; font-weight: 700; }
.note { color: #4a5059; }
.legend { display: flex; flex-wrap: wrap; gap: 4px 18px; padding: 0; margin: 6px 0 10px;
  list-style: none; font-size: 12.5px; }
.legend li { display: flex; align-items: center; gap: 6px; }
.legend svg { width: 16px; height: 16px; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(270px, 1fr)); gap: 8px;
  padding: 0; margin: 0; list-style: none; }
.card a { display: block; height: 100%; padding: 6px 10px; color: inherit; text-decoration: none;
  border: 1px solid #c9ced6; border-left: 6px solid; border-radius: 3px; }
.card.ok a { border-left-color: #1e7b34; }
.card.findings a { border-left-color: #b00020; background: #fdecee; }
.card.unreadable a { border-left-color: #5b616b; border-left-style: double; background: #f2f3f5; }
.card .path { display: block; font-size: 12.5px; }
.timeline { width: 100%; height: auto; display: block; margin: 4px 0 8px; }
table.events { width: 100%; border-collapse: collapse; font-size: 12.5px; }
table.events th { text-align: left; border-bottom: 2px solid #1b1f24; padding: 3px 6px; }
table.events td { padding: 3px 6px; border-bottom: 1px solid #dde1e6; vertical-align: top;
  overflow-wrap: anywhere; }
table.events td.id { text-align: right; white-space: nowrap; }
tr.altered td { background: #fdecee; }
tr.altered td:first-child, tr.gap td { border-left: 4px solid #b00020; }
tr.gap td { background: repeating-linear-gradient(135deg, #fff 0 6px, #f6dade 6px 12px);
  color: #8a0019; font-weight: 700; border-left-style: dashed; }
.failure { padding: 6px 10px; border: 2px dashed #5b616b; background: #f2f3f5; }
.strip { display: flex; flex-wrap: wrap; gap: 10px; align-items: stretch; }
.entry { width: 250px; padding: 6px 9px; border: 2px solid #1b1f24; border-radius: 4px;
  font-size: 12.5px; }
.entry.working { border-style: dashed; }
.entry.bad { border: 3px solid #b00020; background: #fdecee; }
.entry.working.bad { border-style: dashed; }
.entry .head { display: flex; justify-content: space-between; gap: 6px; margin-bottom: 3px; }
.entry .kind { font-size: 11px; font-weight: 700; letter-spacing: .04em; text-transform: uppercase; }
.entry dl { display: grid; grid-template-columns: max-content 1fr; gap: 0 8px; margin: 0 0 4px; }
.entry dt { color: #4a5059; }
.entry dd { margin: 0; overflow-wrap: anywhere; }
.entry ul { margin: 0; padding: 0; list-style: none; }
.entry .sha { display: block; font-size: 10.5px; color: #4a5059; word-break: break-all; }
.seal { margin: 6px 0 2px; padding: 4px 7px; border: 2px solid #1e7b34; border-radius: 3px;
  background: #f4faf5; }
.seal.unchecked { border-color: #5b616b; border-style: dashed; background: #f7f8f9; }
.seal.bad { border-color: #b00020; background: #fdecee; }
.seal .signed { font-weight: 700; }
.seal span { overflow-wrap: anywhere; }
.scope { margin: 6px 0 0; padding-left: 20px; }
@page { size: A4; margin: 14mm 14mm 18mm;
  @bottom-right { content: "Page " counter(page) " of " counter(pages); font: 9pt sans-serif; }
  @bottom-left { content: "Norvak evidence report"; font: 9pt sans-serif; } }
@media print {
  body { max-width: none; padding: 0; font-size: 10.5pt; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  #audit, #records { break-before: page; }
  h2, h3 { break-after: avoid; }
  .entry, .card, tr, .legend, .summary { break-inside: avoid; }
  thead { display: table-header-group; }
  a { color: inherit; text-decoration: none; }
}
)";

// Inserts commas every three digits, counting from the right. 1234567 becomes "1,234,567". The
// loop starts at size minus 3 and stops before position 0, so 123 and 999 get no comma and no
// number begins with one.
std::string Number(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 files" and 1200 gives "1,200 files".
std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return Number(count) + " " + (count == 1 ? one : many);
}

// A stored time "YYYY-MM-DD HH:MM:SS" (UTC) in seconds since 1970, or none
// when the text is anything else.
std::optional<std::int64_t> ParseTime(const std::wstring& text) {
    // Only the exact 19-character pattern passes: digits everywhere except '-' at 4 and 7, a space
    // at 10 and ':' at 13 and 16. Any other length or character gives none.
    if (text.size() != 19) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool separator = at == 4 || at == 7 || at == 10 || at == 13 || at == 16;
        const wchar_t expected = at == 10 ? L' ' : (at == 13 || at == 16 ? L':' : L'-');
        if (separator ? text[at] != expected : (text[at] < L'0' || text[at] > L'9')) {
            return std::nullopt;
        }
    }
    // std::stoi cannot fail here, because the loop above has already made every field pure digits.
    const auto field = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::wstring(text.substr(at, length)));
    };
    struct tm parts {};
    parts.tm_year = field(0, 4) - 1900;
    parts.tm_mon = field(5, 2) - 1;
    parts.tm_mday = field(8, 2);
    parts.tm_hour = field(11, 2);
    parts.tm_min = field(14, 2);
    parts.tm_sec = field(17, 2);
    // Fields outside these ranges give none. A seconds value of 60 is let through for a leap
    // second.
    if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60) {
        return std::nullopt;
    }
    // timegm reads the parts as UTC, so the local time zone does not shift stored times.
    return static_cast<std::int64_t>(::timegm(&parts));
}

std::string FormatTime(std::int64_t seconds) {
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts {};
    char text[32] = "";
    // If gmtime_r fails, the buffer stays empty and the tick gets a blank label instead of stale
    // bytes.
    if (::gmtime_r(&value, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

std::string Fixed(double value) {
    char text[32];
    // One decimal place, so 12.345 gives "12.3". Every SVG coordinate and length in the timeline
    // is written this way.
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Types 0 and 1 have names; any other is shown by its number, so 7 gives "type 7".
std::string TypeName(int type) {
    switch (type) {
        case 0:
            return "log created";
        case 1:
            return "record change";
        default:
            return "type " + std::to_string(type);
    }
}

// Each event type gets a colour and a shape of its own; findings are red and
// carry a cross and a label besides.
constexpr const char* kTypeColours[] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7", "#56b4e9"};
constexpr const char* kFindingColour = "#b00020";

std::string Shape(std::size_t index, double x, double y, double r, const std::string& fill,
                  const std::string& stroke, double strokeWidth) {
    const std::string paint = " fill=\"" + fill + "\" stroke=\"" + stroke + "\" stroke-width=\"" +
                              Fixed(strokeWidth) + "\"/>";
    const auto point = [](double px, double py) { return Fixed(px) + "," + Fixed(py) + " "; };
    // The lane modulo 4 picks circle, square, diamond or triangle, while TypeMark picks the colour
    // by lane modulo 5. A shape and colour pair repeats only after 20 lanes, so all of the at most
    // 12 lanes look different.
    switch (index % 4) {
        case 0:
            return "<circle cx=\"" + Fixed(x) + "\" cy=\"" + Fixed(y) + "\" r=\"" + Fixed(r) +
                   "\"" + paint;
        case 1:
            return "<rect x=\"" + Fixed(x - r) + "\" y=\"" + Fixed(y - r) + "\" width=\"" +
                   Fixed(2 * r) + "\" height=\"" + Fixed(2 * r) + "\"" + paint;
        case 2:
            // The diamond's points sit 1.3 r from the centre, so it looks about as large as the
            // circle and square of radius r.
            return "<polygon points=\"" + point(x, y - r * 1.3) + point(x + r * 1.3, y) +
                   point(x, y + r * 1.3) + point(x - r * 1.3, y) + "\"" + paint;
        default:
            return "<polygon points=\"" + point(x, y - r * 1.3) + point(x + r * 1.2, y + r) +
                   point(x - r * 1.2, y + r) + "\"" + paint;
    }
}

std::string TypeMark(std::size_t lane, double x, double y) {
    return Shape(lane, x, y, 6, kTypeColours[lane % std::size(kTypeColours)], "#ffffff", 1);
}

// A red shape with a thick dark outline and a cross: an event whose digest
// does not match.
std::string AlteredMark(std::size_t lane, double x, double y) {
    // The lane's shape is drawn larger, with a thick dark outline. A white cross is then drawn on
    // it: a stroke from (x-4, y-4) down-right 8 units, a move up 8, and a stroke down-left 8.
    return Shape(lane, x, y, 7.5, kFindingColour, "#1b1f24", 2.5) + "<path d=\"M" + Fixed(x - 4) +
           " " + Fixed(y - 4) + "l8 8m0 -8l-8 8\" stroke=\"#fff\" " + "stroke-width=\"2\"/>";
}

std::string LegendIcon(const std::string& body) {
    return "<svg viewBox=\"0 0 20 20\" aria-hidden=\"true\">" + body + "</svg>";
}

// A 6 by 6 tile with one vertical line, rotated 45 degrees, so a filled area shows diagonal
// stripes. It is defined once in the timeline's defs, and the legend's icon refers to it by the id
// "hatch".
constexpr const char* kHatchPattern =
    "<pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
    "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fdecee\"/>"
    "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#b00020\" stroke-width=\"2\"/></pattern>";

// A single deleted id reads "row N" and a range reads "rows A to B". atEnd tells a gap after the
// last event apart from one between events.
std::string MissingText(const MissingEvents& gap) {
    std::string ids = gap.first == gap.last
                          ? "row " + std::to_string(gap.first)
                          : "rows " + std::to_string(gap.first) + " to " + std::to_string(gap.last);
    return ids + " missing " + (gap.atEnd ? "at end (deleted after the last event)" : "(deleted)");
}

// The inline SVG time axis of the audit log: one lane per event type, one
// mark per event, deleted ranges as hatched bands. Types past the first
// kMostLanes - 1 (in order of their numbers) share the last lane, so that a
// log altered to hold thousands of types still gives a timeline one can
// read; each mark's title names its own type. Every lookup is a binary
// search: the cost grows as n log n in the events and deleted ranges.
class Timeline {
  public:
    // The first pass collects every event type and the span of valid times, and notes any undated
    // event. The types are sorted and deduplicated before the second pass, because Lane
    // binary-searches types_. X needs first_ and last_, so row stacking must come after the span
    // is known.
    explicit Timeline(const AuditLogReview& review) : review_(review) {
        for (const AuditEventInfo& event : review.events) {
            types_.push_back(event.type);
            if (const auto time = ParseTime(event.created)) {
                first_ = std::min(first_.value_or(*time), *time);
                last_ = std::max(last_.value_or(*time), *time);
            } else {
                undated_ = true;
            }
        }
        std::sort(types_.begin(), types_.end());
        types_.erase(std::unique(types_.begin(), types_.end()), types_.end());
        // Events too close in time to tell apart are stacked in rows within
        // their lane instead of drawn over each other.
        std::vector<std::vector<double>> rowEnds(Lanes());
        for (const AuditEventInfo& event : review.events) {
            std::vector<double>& ends = rowEnds[Lane(event.type)];
            const double x = X(event.created);
            std::size_t row = 0;
            // Finds the first row whose last mark is at least kSpacing away. With marks at 100,
            // 105 and 120, the second goes to row 1. The third fits row 0 again, because it is 20
            // from 100.
            while (row < ends.size() && std::abs(x - ends[row]) < kSpacing) {
                ++row;
            }
            // The loop can reach kMostRows only when all six rows exist and are crowded. The event
            // then shares a row chosen by its id modulo 6, so ends never grows past six.
            if (row == kMostRows) {
                row = static_cast<std::size_t>(event.id) % kMostRows;
            } else if (row == ends.size()) {
                ends.push_back(x);
            }
            ends[row] = x;
            rows_.push_back(row);
        }
        double top = kTop;
        for (const std::vector<double>& ends : rowEnds) {
            laneTops_.push_back(top);
            // Each lane is tall enough for its rows plus 14, and never lower than kLaneHeight.
            // Three rows need 53; one row needs 27 and gets 30.
            top += std::max(kLaneHeight, kRowHeight * static_cast<double>(ends.size()) + 14);
        }
        // One extra entry: the bottom of the last lane. Svg uses it as the y of the time axis and
        // the foot of the deleted-range bands.
        laneTops_.push_back(top);
    }

    // The lane of a type that an event of the log has.
    std::size_t Lane(int type) const {
        const auto at = std::lower_bound(types_.begin(), types_.end(), type);
        // Every type from the twelfth on maps to lane 11, so lanes never exceed kMostLanes.
        return std::min(static_cast<std::size_t>(at - types_.begin()), kMostLanes - 1);
    }
    std::size_t Lanes() const { return std::min(types_.size(), kMostLanes); }
    // The event type of a lane in words, or how many types share the last.
    std::string LaneName(std::size_t lane) const {
        // The last lane is labelled by a count only when there are more types than lanes. With 30
        // types, lanes 0 to 10 are named and lane 11 reads "19 other types".
        return lane + 1 == kMostLanes && types_.size() > kMostLanes
                   ? Number(types_.size() - lane) + " other types"
                   : TypeName(types_[lane]);
    }

    std::string Svg() const {
        const double bottom = laneTops_.back();
        // 40 units below the axis hold the tick labels at bottom + 18 and "time (UTC)" at bottom +
        // 32.
        const double height = bottom + 40;
        std::string svg = "<svg class=\"timeline\" viewBox=\"0 0 " + Fixed(kWidth) + " " +
                          Fixed(height) +
                          "\" role=\"img\" aria-label=\"Audit events over time\" "
                          "font-family=\"system-ui, sans-serif\" font-size=\"11\"><defs>" +
                          kHatchPattern + "</defs>";
        for (std::size_t lane = 0; lane < Lanes(); ++lane) {
            const double y = LaneY(lane, 0);
            svg += "<line x1=\"" + Fixed(kLeft) + "\" y1=\"" + Fixed(y) + "\" x2=\"" +
                   Fixed(kWidth - kRight) + "\" y2=\"" + Fixed(y) +
                   "\" stroke=\"#dde1e6\" stroke-dasharray=\"2 3\"/>";
            svg += "<text x=\"" + Fixed(kLeft - 10) + "\" y=\"" + Fixed(y + 4) +
                   "\" text-anchor=\"end\" fill=\"#1b1f24\">" + EscapeHtml(LaneName(lane)) +
                   "</text>";
        }
        // Bands and axis are drawn before the marks, so marks paint over the hatching rather than
        // under it.
        svg += Bands(bottom);
        svg += Axis(bottom);
        for (std::size_t index = 0; index < review_.events.size(); ++index) {
            const AuditEventInfo& event = review_.events[index];
            const double x = X(event.created);
            // rows_ was filled in the same order as review_.events, so an event's position in the
            // list is also its row index.
            const double y = LaneY(Lane(event.type), rows_[index]);
            svg += "<g><title>" + EscapeHtml("#" + std::to_string(event.id) + " ") +
                   EscapeHtml(event.created) + EscapeHtml(" " + TypeName(event.type) + ": ") +
                   EscapeHtml(event.detail) +
                   (event.digestMatches ? "" : EscapeHtml(" (ALTERED: digest does not match)")) +
                   "</title>";
            if (event.digestMatches) {
                svg += TypeMark(Lane(event.type), x, y);
            } else {
                svg += AlteredMark(Lane(event.type), x, y) + "<text x=\"" + Fixed(x) + "\" y=\"" +
                       Fixed(y - 12) + "\" text-anchor=\"middle\" font-weight=\"700\" fill=\"" +
                       kFindingColour + "\">" + kFail + " #" + std::to_string(event.id) +
                       " altered</text>";
            }
            svg += "</g>";
        }
        return svg + "</svg>";
    }

  private:
    static constexpr double kWidth = 1000;
    static constexpr double kLeft = 120;
    static constexpr double kRight = 20;
    static constexpr double kUndatedWidth = 70;  // the column of events with no valid time
    static constexpr double kTop = 46;           // room for the labels of deleted ranges
    static constexpr double kLaneHeight = 30;
    static constexpr double kRowHeight = 13;  // between stacked marks
    static constexpr double kSpacing = 11;    // marks closer than this are stacked
    static constexpr std::size_t kMostRows = 6;
    static constexpr std::size_t kMostLanes = 12;

    // Undated events get a column of their own on the right, so the plot ends at 910 instead of
    // 980.
    double PlotRight() const { return kWidth - kRight - (undated_ ? kUndatedWidth : 0); }
    double LaneY(std::size_t lane, std::size_t row) const {
        return laneTops_[lane] + kLaneHeight / 2 + kRowHeight * static_cast<double>(row);
    }
    double XOfTime(std::int64_t time) const {
        // Without a valid time, or when all valid times are equal, every dated mark sits at the
        // middle of the plot: 515 with an undated column, 550 without.
        if (!first_ || *last_ == *first_) {
            return (kLeft + PlotRight()) / 2;
        }
        // A linear map of first_ to kLeft and last_ to PlotRight. With a span of 100 s and a plot
        // from 120 to 980, a time 25 s after the first lands at 120 + 860 × 0.25 = 335.
        return kLeft + (PlotRight() - kLeft) * static_cast<double>(time - *first_) /
                           static_cast<double>(*last_ - *first_);
    }
    double X(const std::wstring& created) const {
        const auto time = ParseTime(created);
        // An undated event is placed at the centre of the undated column, 1000 - 20 - 35 = 945,
        // whatever its text.
        return time ? XOfTime(*time) : kWidth - kRight - kUndatedWidth / 2;
    }

    std::string Axis(double bottom) const {
        std::string svg = "<line x1=\"" + Fixed(kLeft) + "\" y1=\"" + Fixed(bottom) + "\" x2=\"" +
                          Fixed(PlotRight()) + "\" y2=\"" + Fixed(bottom) +
                          "\" stroke=\"#1b1f24\"/>";
        if (first_) {
            // Five ticks evenly spaced in time, or a single centred one when all times are equal.
            // The first tick is anchored at its start and the last at its end, so their labels
            // stay inside the drawing.
            const int ticks = *last_ == *first_ ? 1 : 5;
            for (int tick = 0; tick < ticks; ++tick) {
                const std::int64_t time =
                    ticks == 1 ? *first_ : *first_ + (*last_ - *first_) * tick / (ticks - 1);
                const double x = XOfTime(time);
                const char* anchor =
                    ticks == 1 ? "middle" : (tick == 0 ? "start" : (tick == 4 ? "end" : "middle"));
                svg += "<line x1=\"" + Fixed(x) + "\" y1=\"" + Fixed(bottom) + "\" x2=\"" +
                       Fixed(x) + "\" y2=\"" + Fixed(bottom + 5) + "\" stroke=\"#1b1f24\"/>" +
                       "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(bottom + 18) +
                       "\" text-anchor=\"" + anchor + "\" fill=\"#1b1f24\">" + FormatTime(time) +
                       "</text>";
            }
            svg += "<text x=\"" + Fixed(PlotRight()) + "\" y=\"" + Fixed(bottom + 32) +
                   "\" text-anchor=\"end\" fill=\"#4a5059\">time (UTC)</text>";
        }
        if (undated_) {
            const double x = kWidth - kRight - kUndatedWidth / 2;
            svg += "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(bottom + 18) +
                   "\" text-anchor=\"middle\" fill=\"#4a5059\">no valid time</text>";
        }
        return svg;
    }

    // A hatched band over the time between the events around each range of
    // deleted ids, labelled in words. The events are in order of their ids.
    std::string Bands(double bottom) const {
        const std::vector<AuditEventInfo>& events = review_.events;
        std::string svg;
        int row = 0;
        for (const MissingEvents& gap : review_.missing) {
            const auto before = std::partition_point(
                events.begin(), events.end(), [&](const auto& e) { return e.id < gap.first; });
            const auto after = std::partition_point(
                before, events.end(), [&](const auto& e) { return e.id <= gap.last; });
            double from = before != events.begin() ? X(std::prev(before)->created) : kLeft;
            double to = after != events.end() ? X(after->created) : PlotRight();
            // Ids and times need not rise together, so the event after a gap can be earlier than
            // the one before it.
            if (to < from) {
                std::swap(from, to);
            }
            // A gap between events at nearly the same time is widened by 4 on each side, to a
            // width of at least 8, so it stays visible.
            if (to - from < 8) {
                from -= 4;
                to += 4;
            }
            // Successive labels alternate between y = 14 and y = 28, so labels of nearby gaps are
            // less likely to overlap. The label centre is clamped to 210 to 890, so centred text
            // does not run off either edge.
            const double labelY = 14 + 14 * (row++ % 2);
            const double middle = std::clamp((from + to) / 2, kLeft + 90, kWidth - 110);
            svg += "<g><title>" + EscapeHtml(MissingText(gap)) + "</title><rect x=\"" +
                   Fixed(from) + "\" y=\"" + Fixed(kTop - 4) + "\" width=\"" + Fixed(to - from) +
                   "\" height=\"" + Fixed(bottom - kTop + 4) +
                   "\" fill=\"url(#hatch)\" stroke=\"#b00020\" stroke-dasharray=\"4 2\"/>" +
                   "<text x=\"" + Fixed(middle) + "\" y=\"" + Fixed(labelY) +
                   "\" text-anchor=\"middle\" font-weight=\"700\" fill=\"#8a0019\">" + kFail + " " +
                   EscapeHtml(MissingText(gap)) + "</text></g>";
        }
        return svg;
    }

    const AuditLogReview& review_;
    std::vector<int> types_;  // every type of an event, in ascending order
    std::optional<std::int64_t> first_;
    std::optional<std::int64_t> last_;
    bool undated_ = false;
    std::vector<std::size_t> rows_;  // per event: its row within its lane
    std::vector<double> laneTops_;   // per lane, and the bottom of the last
};

std::size_t AlteredCount(const AuditLogReview& review) {
    return static_cast<std::size_t>(std::count_if(review.events.begin(), review.events.end(),
                                                  [](const auto& e) { return !e.digestMatches; }));
}

std::string Verdict(bool passed, const char* what) {
    return passed ? std::string("<li class=\"pass\">") + kPass + " " + what + " ok</li>"
                  : std::string("<li class=\"fail\">") + kFail + " " + what + " FAILED</li>";
}

// Anchors are numbered from 1, so file index 0 is "file-1". The grid card's link and the record
// section's id both come from here, and entry and seal ids extend it.
std::string FileAnchor(std::size_t index) {
    return "file-" + std::to_string(index + 1);
}

// A file that could not be read has no entries and counts 0 failing ones.
std::size_t FailingEntries(const ExaminedFile& file) {
    return file.entries ? static_cast<std::size_t>(
                              std::count_if(file.entries->begin(), file.entries->end(),
                                            [](const EntryInfo& e) { return !e.Passed(); }))
                        : 0;
}

// The status of one file in words and symbol, with the class that colours it.
struct FileStatus {
    const char* css;
    std::string words;
};

// An unreadable file is told apart first. For a file with findings, the entry and seal counts are
// joined: 2 failing entries and 1 seal finding give "⚠ findings: 2 entries fail, 1 seal finding".
FileStatus StatusOf(const ExaminedFile& file) {
    if (!file.entries) {
        return {"unreadable", std::string(kUnreadable) + " unreadable"};
    }
    if (file.HasFindings()) {
        std::string words = std::string(kFindings) + " findings: ";
        if (FailingEntries(file) != 0) {
            words += Plural(FailingEntries(file), "entry fails", "entries fail");
        }
        if (const std::size_t seals = file.seals.Findings(); seals != 0) {
            words += (FailingEntries(file) != 0 ? ", " : "") +
                     Plural(seals, "seal finding", "seal findings");
        }
        return {"findings", words};
    }
    return {"ok", std::string(kPass) + " ok"};
}

// What the report checked and what it could not, in words.
void Scope(std::string& html, const ReportModel& model) {
    // Totals across all files. Seals and unsealed versions are summed, and only files that were
    // read and have a readAs text count as from elsewhere.
    std::size_t seals = 0, unsealed = 0, elsewhere = 0;
    for (const ExaminedFile& file : model.files) {
        seals += file.seals.seals.size();
        unsealed += file.seals.unsealed.size();
        elsewhere += file.entries && !file.readAs.empty() ? 1 : 0;
    }
    html += "<section id=\"scope\"><h2>What was checked</h2><ul class=\"scope\">";
    html += "<li>Every entry's content digest and field digest, recomputed from the file.</li>";
    html += model.log ? "<li>The audit log: every event's digest, and the ids missing between "
                        "and after its events.</li>"
                      : "<li>No audit log was examined (--audit-log, NORVAK_AUDIT_LOG).</li>";
    // The undecidable count is shown inside the cross-check line because those files were left out
    // of it.
    if (model.crossCheck) {
        std::size_t undecidable = 0;
        for (const RecordCrossCheck& record : model.crossCheck->records) {
            undecidable += record.verdict == CrossVerdict::Undecidable ? 1 : 0;
        }
        html +=
            "<li>The audit log against the record files: the published versions its events "
            "expect of each file against those it holds, the paths it names under what was "
            "examined where no file is, and seals against their events. <strong>Not "
            "cross-checked: " +
            Plural(undecidable, "file", "files") +
            "</strong> whose history the log cannot decide (copies, paths logged relative to "
            "another folder or holding the words events separate paths with, files the key "
            "does not open), links, and exports.</li>";
    } else {
        html +=
            "<li>No cross-check of the audit log and the record files: no audit log was "
            "read.</li>";
    }
    // With no trust list, the line says outright that the signer was not checked and names the
    // option that would check it.
    if (model.trustList.empty()) {
        html += "<li>" + Plural(seals, "seal", "seals") +
                ": signature and what it binds (the version, every published version up to "
                "it, the seal before it). <strong>Not checked: who signed</strong>, as no "
                "trust list was given; add <code>report --trust FILE</code> (an OpenSSH "
                "allowed_signers file).</li>";
    } else {
        html += "<li>" + Plural(seals, "seal", "seals") +
                ": signature, what it binds, and its key against the trust list <code>" +
                EscapeHtml(model.trustList) + "</code>.</li>";
    }
    // Zero unsealed versions gets its own sentence; otherwise the count is followed by a pronoun
    // matching it.
    html += unsealed == 0
                ? std::string("<li>Every published version carries a seal.</li>")
                : "<li>" +
                      Plural(unsealed, "published version carries", "published versions carry") +
                      " no seal: nobody signed for " + (unsealed == 1 ? "it" : "them") + ".</li>";
    if (elsewhere != 0) {
        html += "<li>" + Plural(elsewhere, "file", "files") +
                " from elsewhere (exports, plain record files): their seals were not "
                "read.</li>";
    }
    html +=
        "<li>Not seen by any check here: the removal of the newest seal alone (its audit "
        "event shows it), owner and computer id (outside seals).</li></ul></section>";
}

void Header(std::string& html, const ReportModel& model) {
    html += "<header><h1>Norvak evidence report</h1><dl class=\"meta\">";
    html += "<dt>Made</dt><dd>" + EscapeHtml(model.madeAt) + "</dd>";
    // An empty user name is shown as a placeholder rather than as an empty field.
    html += "<dt>By</dt><dd>" +
            (model.madeBy.empty() ? std::string("(unknown user)") : EscapeHtml(model.madeBy)) +
            "</dd>";
    if (!model.toolVersion.empty()) {
        html += "<dt>Tool</dt><dd>norvak " + EscapeHtml(model.toolVersion) + "</dd>";
    }
    html += "<dt>Examined</dt><dd>";
    for (const std::wstring& path : model.examined) {
        html += "<code>" + EscapeHtml(path) + "</code><br>";
    }
    html += "</dd>";
    if (model.log) {
        html += "<dt>Audit log</dt><dd><code>" + EscapeHtml(model.log->path) + "</code></dd>";
    }
    html += "</dl>";

    // Each file counts in exactly one bucket: unreadable when it has no entries, otherwise with
    // findings or ok. The three numbers always add up to the file count.
    std::size_t ok = 0, findings = 0, unreadable = 0;
    for (const ExaminedFile& file : model.files) {
        (!file.entries ? unreadable : file.HasFindings() ? findings : ok) += 1;
    }
    std::string summary = Plural(model.files.size(), "file", "files") + ": " + Number(ok) +
                          " ok, " + Number(findings) + " with findings, " + Number(unreadable) +
                          " unreadable";
    if (!model.log) {
        summary += " \u00b7 no audit log examined";
    } else if (!model.log->review) {
        summary += " \u00b7 audit log: unreadable";
    } else {
        const AuditLogReview& review = *model.log->review;
        // Log findings are altered events plus missing ranges. A range of many deleted ids counts
        // once.
        summary += " \u00b7 audit log: " + Plural(review.events.size(), "event", "events") + ", " +
                   Plural(AlteredCount(review) + review.missing.size(), "finding", "findings");
    }
    if (model.crossCheck) {
        std::size_t findings = 0, undecidable = 0;
        for (const RecordCrossCheck& record : model.crossCheck->records) {
            undecidable += record.verdict == CrossVerdict::Undecidable ? 1 : 0;
            // A cross-check finding is any verdict other than Ok or Undecidable.
            findings +=
                record.verdict != CrossVerdict::Undecidable && record.verdict != CrossVerdict::Ok
                    ? 1
                    : 0;
        }
        summary += " \u00b7 cross-check: " + Plural(findings, "finding", "findings") + ", " +
                   Number(undecidable) + " undecidable";
    }
    // The banner follows ReportModel::HasFindings, which also counts an unreadable log or file.
    // The banner can therefore say FINDINGS while every file count reads ok.
    const bool bad = model.HasFindings();
    html +=
        std::string("<p class=\"summary ") + (bad ? "bad" : "ok") + "\" id=\"summary\">" +
        (bad ? std::string(kFail) + " FINDINGS \u2014 " : std::string(kPass) + " ALL OK \u2014 ") +
        summary + "</p></header>";
}

void FileGrid(std::string& html, const ReportModel& model) {
    html += "<section id=\"files\"><h2>Files examined</h2>";
    // An empty file list closes the section early, so no empty grid is written.
    if (model.files.empty()) {
        html += "<p class=\"note\">No files were found.</p></section>";
        return;
    }
    html += "<ul class=\"grid\">";
    for (std::size_t index = 0; index < model.files.size(); ++index) {
        const ExaminedFile& file = model.files[index];
        const FileStatus status = StatusOf(file);
        // The symbol's colour class maps ok to pass, readable files with findings to fail, and
        // unreadable files to none.
        const char* symbolClass =
            std::string_view(status.css) == "ok" ? "pass" : (file.entries ? "fail" : "none");
        html += std::string("<li class=\"card ") + status.css + "\"><a href=\"#" +
                FileAnchor(index) + "\"><span class=\"" + symbolClass + "\">" + status.words +
                "</span><code class=\"path\">" + EscapeHtml(file.path) + "</code>";
        // A readable file shows its entry count and what it was read as; an unreadable one shows
        // its failure text.
        if (file.entries) {
            html += "<span class=\"note\">" + Plural(file.entries->size(), "entry", "entries") +
                    (file.readAs.empty() ? "" : ", " + EscapeHtml(file.readAs)) + "</span>";
        } else {
            html += "<span class=\"note\">" + EscapeHtml(file.failure) + "</span>";
        }
        html += "</a></li>";
    }
    html += "</ul></section>";
}

void EventRows(std::string& html, const AuditLogReview& review) {
    std::size_t nextGap = 0;
    // Writes, before `before`, every gap whose first id is smaller. review.missing is walked once
    // in its own order, and nextGap persists across calls, so each gap is written exactly once.
    const auto gapRows = [&](std::int64_t before) {
        while (nextGap < review.missing.size() && review.missing[nextGap].first < before) {
            const MissingEvents& gap = review.missing[nextGap++];
            html += "<tr class=\"gap\" id=\"missing-" + std::to_string(gap.first) +
                    "\"><td colspan=\"6\">" + kFail + " " + EscapeHtml(MissingText(gap)) +
                    "</td></tr>";
        }
    };
    for (const AuditEventInfo& event : review.events) {
        gapRows(event.id);
        html += "<tr id=\"event-" + std::to_string(event.id) + "\"" +
                (event.digestMatches ? "" : " class=\"altered\"") + "><td class=\"id\">" +
                std::to_string(event.id) + "</td><td class=\"mono\">" + EscapeHtml(event.created) +
                "</td><td>" + EscapeHtml(event.user) + "</td><td>" +
                EscapeHtml(std::to_string(event.type) + " " + TypeName(event.type)) + "</td><td>" +
                EscapeHtml(event.detail) + "</td><td>" +
                (event.digestMatches ? std::string("<span class=\"pass\">") + kPass + " ok</span>"
                                     : std::string("<span class=\"fail\">") + kFail +
                                           " ALTERED: digest does not match</span>") +
                "</td></tr>";
    }
    // INT64_MAX flushes the gaps still left after the last event, such as ids deleted at the end,
    // as well as every gap when the log holds no events.
    gapRows(INT64_MAX);
}

void AuditSection(std::string& html, const ExaminedLog& log) {
    html +=
        "<section id=\"audit\"><h2>Audit log</h2><p><code>" + EscapeHtml(log.path) + "</code></p>";
    // An unreadable log gets its failure text and no timeline or table.
    if (!log.review) {
        html += std::string("<p class=\"failure\"><span class=\"none\">") + kUnreadable +
                " unreadable:</span> " + EscapeHtml(log.failure) + "</p></section>";
        return;
    }
    const AuditLogReview& review = *log.review;
    // One Timeline serves both the legend and the SVG, so a lane's name and mark in the legend
    // match the marks drawn below.
    const Timeline timeline(review);
    html += "<ul class=\"legend\">";
    for (std::size_t lane = 0; lane < timeline.Lanes(); ++lane) {
        html += "<li>" + LegendIcon(TypeMark(lane, 10, 10)) + EscapeHtml(timeline.LaneName(lane)) +
                "</li>";
    }
    html += "<li>" + LegendIcon(AlteredMark(0, 10, 10)) + kFail +
            " altered: digest does not match</li>";
    // The hatch pattern is the timeline's, below.
    html += std::string("<li>") +
            LegendIcon(
                "<rect x=\"2\" y=\"2\" width=\"16\" height=\"16\" "
                "fill=\"url(#hatch)\" stroke=\"#b00020\"/>") +
            kFail + " rows deleted</li></ul>";
    html += timeline.Svg();
    html +=
        "<table class=\"events\"><thead><tr><th>id</th><th>time (UTC)</th><th>user</th>"
        "<th>type</th><th>detail</th><th>verdict</th></tr></thead><tbody>";
    EventRows(html, review);
    // The placeholder row appears only when there are neither events nor gaps. A log of deleted
    // ranges alone still shows their rows.
    if (review.events.empty() && review.missing.empty()) {
        html += "<tr><td colspan=\"6\" class=\"note\">The log holds no events.</td></tr>";
    }
    html += "</tbody></table></section>";
}

// Every record file the cross-check did not find Ok, with its verdict and why.
void CrossCheckSection(std::string& html, const CrossCheckReview& review) {
    html +=
        "<section id=\"crosscheck\"><h2>Cross-check of log and files</h2><table "
        "class=\"events\"><thead><tr><th>file</th><th>verdict</th><th>expected</th><th>held</th>"
        "<th>why</th></tr></thead><tbody>";
    std::size_t ok = 0;
    // Files found Ok get no row of their own; they are only counted in the closing row.
    for (const RecordCrossCheck& record : review.records) {
        if (record.verdict == CrossVerdict::Ok) {
            ++ok;
            continue;
        }
        // Undecidable files are listed with the unreadable symbol and without numbers, because
        // their expected and held counts are not shown.
        const bool finding = record.verdict != CrossVerdict::Undecidable;
        std::string why = EscapeHtml(std::string_view(record.reason));
        // Each version where seals and events disagree adds a line with both counts, such as
        // "version 3: 1 seal, 2 events".
        for (const SealDisagreement& seal : record.seals) {
            why += "<br>version " + std::to_string(seal.version) + ": " +
                   Plural(seal.seals, "seal", "seals") + ", " +
                   Plural(seal.events, "event", "events");
        }
        html += std::string("<tr") + (finding ? " class=\"altered\"" : "") + "><td><code>" +
                EscapeHtml(record.path) + "</code></td><td>" +
                (finding ? std::string(kFail) + " " : std::string(kUnreadable) + " ") +
                CrossVerdictName(record.verdict) + "</td><td class=\"id\">" +
                (finding ? std::to_string(record.expected) : "") + "</td><td class=\"id\">" +
                (finding ? std::to_string(record.held) : "") + "</td><td>" + why + "</td></tr>";
    }
    // The closing row is always written, even when no file was Ok, in which case it reads "0 files
    // hold".
    html += "<tr><td colspan=\"5\" class=\"note\">" + std::string(kPass) + " " +
            Plural(ok, "file holds", "files hold") +
            " every published version the log expects, with seals and events that "
            "agree.</td></tr></tbody></table></section>";
}

// A seal as the manifestation of a signature: the signer's printed name,
// the date and time, the meaning, with its verdict in words.
void SealBox(std::string& html, const std::string& anchor, const SealCheck& check) {
    // Three looks: a finding is red with ✗, a valid seal green with ✓, and any other verdict is
    // dashed grey with "?".
    const bool finding = IsSealFinding(check.verdict);
    const bool valid = check.verdict == SealVerdict::Valid;
    html += std::string("<div class=\"seal") +
            (finding ? " bad"
             : valid ? ""
                     : " unchecked") +
            "\" id=\"" + anchor + "-seal-" + std::to_string(check.seal.id) +
            "\"><span class=\"signed\">\u270d Signed: " + EscapeHtml(check.seal.meaning) +
            "</span><dl>";
    html += "<dt>signer</dt><dd>" + EscapeHtml(check.seal.principal) + "</dd>";
    html += "<dt>date, time</dt><dd class=\"mono\">" + EscapeHtml(check.seal.time) + " UTC</dd>";
    html += "<dt>meaning</dt><dd>" + EscapeHtml(check.seal.meaning) + "</dd>";
    html += "<dt>reason</dt><dd>" + EscapeHtml(check.seal.reason) + "</dd>";
    html += "<dt>key</dt><dd class=\"mono\">" + EscapeHtml(check.seal.fingerprint) + "</dd></dl>";
    std::string verdict = EscapeHtml(std::string(SealVerdictName(check.verdict)));
    // A valid seal shows only its verdict's name; any other shows its detail as well, when it has
    // one.
    if (!valid && !check.detail.empty()) {
        verdict += ": " + EscapeHtml(check.detail);
    }
    html += std::string("<span class=\"") +
            (finding ? "fail"
             : valid ? "pass"
                     : "none") +
            "\">" +
            (finding ? kFail
             : valid ? kPass
                     : "?") +
            " seal " + std::to_string(check.seal.id) + " " + verdict + "</span></div>";
}

// One entry's box; its id is the file's anchor and the entry's id.
void EntryBox(std::string& html, const std::string& anchor, const EntryInfo& entry,
              const SealReview& seals) {
    // An entry has a seal finding when a seal on it is a finding, or when a meaning was required
    // and the entry is among the unsealed.
    const bool sealFinding =
        std::any_of(seals.seals.begin(), seals.seals.end(),
                    [&](const SealCheck& c) {
                        return c.seal.entryId == entry.id && IsSealFinding(c.verdict);
                    }) ||
        (seals.required &&
         std::find(seals.unsealed.begin(), seals.unsealed.end(), entry.id) != seals.unsealed.end());
    // Published entries get a solid box and working copies a dashed one. The box is marked bad
    // when either digest fails or there is a seal finding. Its id joins the file anchor and entry
    // id, as in "file-2-entry-5".
    html += std::string("<div class=\"entry ") + (entry.published ? "published" : "working") +
            (entry.Passed() && !sealFinding ? "" : " bad") + "\" id=\"" + anchor + "-entry-" +
            std::to_string(entry.id) + "\"><div class=\"head\"><strong>#" +
            std::to_string(entry.id) + "</strong><span class=\"kind\">" +
            (entry.published ? "\u25a0 published" : "\u25a1 working copy") + "</span></div><dl>";
    html += "<dt>by</dt><dd>" + EscapeHtml(entry.user) + "</dd>";
    html += "<dt>modified</dt><dd class=\"mono\">" + EscapeHtml(entry.modified) + "</dd>";
    html += "<dt>created</dt><dd class=\"mono\">" + EscapeHtml(entry.created) + "</dd>";
    html += "<dt>action</dt><dd>" + EscapeHtml(entry.action) + "</dd>";
    html += "<dt>size</dt><dd>" + (entry.contentSize ? Plural(*entry.contentSize, "byte", "bytes")
                                                     : std::string("no content"));
    html += "</dd></dl><ul>" + Verdict(entry.contentMatches, "content digest") +
            Verdict(entry.fieldsMatch, "field digest") + "</ul>";
    if (entry.contentSha256) {
        html += "<span class=\"sha mono\" title=\"SHA-256 of the content as stored\">sha256 " +
                HexDigest(*entry.contentSha256) + "</span>";
    }
    // Every seal on this entry gets its own box, in the order the review holds them.
    for (const SealCheck& check : seals.seals) {
        if (check.seal.entryId == entry.id) {
            SealBox(html, anchor, check);
        }
    }
    // A file nobody sealed, checked without a trust list, says so once, in
    // what the report checked, not in each of its boxes.
    if (seals.Shown() &&
        std::find(seals.unsealed.begin(), seals.unsealed.end(), entry.id) != seals.unsealed.end()) {
        // With a required meaning, a missing seal is a finding shown in red; otherwise it is only
        // a note.
        html += seals.required ? std::string("<p class=\"fail\">") + kFail +
                                     " no valid seal of the required meaning</p>"
                               : std::string("<p class=\"note\">no seal</p>");
    }
    html += "</div>";
}

void RecordSections(std::string& html, const ReportModel& model) {
    html += "<section id=\"records\"><h2>Record files</h2>";
    html +=
        "<ul class=\"legend\"><li><strong>\u25a0 published</strong>: solid box</li>"
        "<li><strong>\u25a1 working copy</strong>: dashed box</li>"
        "<li><span class=\"fail\">" +
        std::string(kFail) + " FAILED</span>: a digest does not match (red box)</li></ul>";
    for (std::size_t index = 0; index < model.files.size(); ++index) {
        const ExaminedFile& file = model.files[index];
        const FileStatus status = StatusOf(file);
        // The status paragraph repeats the card's words and the same colour-class mapping as the
        // grid.
        html += "<section class=\"record\" id=\"" + FileAnchor(index) + "\"><h3><code>" +
                EscapeHtml(file.path) + "</code></h3><p class=\"" +
                (std::string_view(status.css) == "ok" ? "pass" : (file.entries ? "fail" : "none")) +
                "\">" + status.words + "</p>";
        if (!file.readAs.empty()) {
            html += "<p class=\"note\">Read as " + EscapeHtml(file.readAs) + ".</p>";
        }
        // Three cases: the failure text for an unreadable file, a note for a file with no entries,
        // and otherwise one box per entry.
        if (!file.entries) {
            html += "<p class=\"failure\">" + EscapeHtml(file.failure) + "</p>";
        } else if (file.entries->empty()) {
            html += "<p class=\"note\">No entries.</p>";
        } else {
            html += "<div class=\"strip\">";
            for (const EntryInfo& entry : *file.entries) {
                EntryBox(html, FileAnchor(index), entry, file.seals);
            }
            html += "</div>";
        }
        html += "</section>";
    }
    html += "</section>";
}

}  // namespace

// An unreadable file has no findings here. ReportModel::HasFindings counts it separately.
bool ExaminedFile::HasFindings() const {
    return entries && (FailingEntries(*this) != 0 || seals.Findings() != 0);
}

bool ReportModel::HasFindings() const {
    // A log that was given but could not be read counts as a finding, as does any unreadable file.
    const bool logFindings = log && (!log->review || log->review->HasFindings());
    return logFindings || (crossCheck && crossCheck->HasFindings()) ||
           std::any_of(files.begin(), files.end(), [](const ExaminedFile& file) {
               return !file.entries || file.HasFindings();
           });
}

namespace {

// `shown`, a text as Printable shows it, with the only markup such a text
// can hold, & < > " ', as character references.
std::string HtmlEscaped(const std::string& shown) {
    // Works byte by byte. The reserve is only a lower bound, since each escaped character grows to
    // several bytes.
    std::string out;
    out.reserve(shown.size());
    // Only the five listed ASCII characters are replaced; every other byte is copied as it is.
    for (char c : shown) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Both overloads first pass the text through Printable, then escape the result, so nothing reaches
// the page without both steps.
std::string EscapeHtml(std::wstring_view text) {
    return HtmlEscaped(Printable(text));
}

std::string EscapeHtml(std::string_view bytes) {
    return HtmlEscaped(Printable(bytes));
}

std::string RenderHtmlReport(const ReportModel& model) {
    // The report's time is escaped even in the title, like every other model text.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        // Nothing may run or be fetched, even were a text to slip through.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Norvak evidence report " +
        EscapeHtml(model.madeAt) + "</title><style>" + kStyle + "</style></head><body>";
    Header(html, model);
    Scope(html, model);
    FileGrid(html, model);
    // The cross-check and audit sections appear only when the model holds them. The record files
    // section is always written; with no files it holds only its legend.
    if (model.crossCheck) {
        CrossCheckSection(html, *model.crossCheck);
    }
    if (model.log) {
        AuditSection(html, *model.log);
    }
    RecordSections(html, model);
    html += "</body></html>\n";
    return html;
}

}  // namespace Norvak::cli
