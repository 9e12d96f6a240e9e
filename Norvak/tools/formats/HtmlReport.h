#pragma once

#include <norvak/AuditReview.h>
#include <norvak/CrossCheck.h>
#include <norvak/History.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/SealChecks.h"

// The evidence report of `norvak report --html`: what was found in record
// files and an audit log, laid out as one self-contained HTML document
// (inline CSS and SVG, no script, nothing fetched) that prints to PDF.
namespace Norvak::cli {

// One record file examined: its entries, or why it could not be read.
struct ExaminedFile {
    std::string path;  // as the file system gave it: UTF-8, unless its failure says it is not
    std::optional<std::vector<EntryInfo>> entries;  // none: unreadable
    std::wstring failure;                           // why it is unreadable
    std::wstring readAs;  // what a file from elsewhere was read as; empty otherwise
    SealReview seals;     // its seals (none read for a file from elsewhere)

    // An entry whose content or field digest does not match, or a seal
    // finding.
    bool HasFindings() const;
};

// The audit log examined: its review, or why it could not be read.
struct ExaminedLog {
    std::wstring path;
    std::optional<AuditLogReview> review;  // none: unreadable
    std::wstring failure;
};

// Everything the report shows. Every text may come from a tampered file and
// is escaped when laid out.
struct ReportModel {
    std::wstring madeAt;                 // UTC, ISO 8601
    std::wstring madeBy;                 // the user who made the report
    std::wstring toolVersion;            // empty when unknown
    std::vector<std::wstring> examined;  // the paths named on the command line
    std::vector<ExaminedFile> files;     // in the order examined
    std::optional<ExaminedLog> log;      // none: no audit log examined
    std::wstring trustList;              // the allowed_signers file seals were checked against
    // The record files cross-checked against the audit log; none when no
    // audit log could be read.
    std::optional<CrossCheckReview> crossCheck;

    // Any finding or unreadable file, the log and the cross-check included.
    bool HasFindings() const;
};

// The report as a UTF-8 HTML document. Pure: reads nothing but `model`,
// whose log events and deleted ranges are in order of their ids, as
// ReviewAuditLog gives them. Time and memory grow as n log n at most in
// the events, deleted ranges and entries, however many event types a log
// holds (the timeline draws at most 12 lanes). Any thread may call it.
std::string RenderHtmlReport(const ReportModel& model);

// `text` as UTF-8 that is safe inside an HTML element or a quoted attribute,
// and shows what the terminal shows: as Printable (Printable.h) shows it
// (`\`, hidden characters and values that are no characters escaped as
// \xNN, \uNNNN or \UNNNNNNNN), then & < > " ' as character references.
std::string EscapeHtml(std::wstring_view text);

// EscapeHtml for the bytes `bytes` read as UTF-8, a byte that is not part of
// well-formed UTF-8 shown as \xNN: for names from the file system.
std::string EscapeHtml(std::string_view bytes);

}  // namespace Norvak::cli
