/*
 * Lists a record file's entries and an audit log's events for `history` and `audit`, as text, JSON
 * or CSV according to ChosenFormat. RunHistory reads the entries and their seal review, prints
 * them and, with --anchor, writes the file's anchor afterwards. RunAudit reads the log once and,
 * with --verify, may check it against an anchor and cross-check record folders. The three printers
 * receive those results as pointers that are null when the check was not made. The exit status is
 * kFindings only when --verify found something.
 */
#include "commands/ListCommands.h"

#include <norvak/AuditReview.h>
#include <norvak/Text.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/Failure.h"
#include "cli/OutputFormat.h"
#include "cli/Settings.h"
#include "files/Anchors.h"
#include "files/CrossChecks.h"
#include "files/FileChecks.h"
#include "formats/Csv.h"
#include "formats/EntryFields.h"
#include "formats/IsoTime.h"
#include "formats/Json.h"
#include "formats/Printable.h"
#include "formats/SealFields.h"

namespace Norvak::cli {
namespace {

// One line per record file that is not Ok: its verdict and why, with its
// versions whose seals and events differ. Returns how many are findings.
std::size_t PrintCrossCheckText(const CrossCheckReview& review) {
    std::size_t findings = 0;
    for (const RecordCrossCheck& record : review.records) {
        if (record.verdict == CrossVerdict::Ok) {
            continue;
        }
        // Undecidable records are printed with their reason but add no finding. Every other
        // verdict that is not Ok adds one.
        findings += record.verdict == CrossVerdict::Undecidable ? 0 : 1;
        std::cout << Printable(record.path) << ": " << CrossVerdictName(record.verdict);
        std::cout << ": " << Printable(FromUtf8(record.reason)) << '\n';
        for (const SealDisagreement& seal : record.seals) {
            std::cout << "  version " << seal.version << ": " << seal.seals << " seals, "
                      << seal.events << " events\n";
        }
    }
    // This count covers every record checked, Ok ones included, although only the others were
    // printed.
    std::cout << "cross-checked: " << review.records.size()
              << (review.records.size() == 1 ? " record file\n" : " record files\n");
    return findings;
}

// `anchored`: the log checked against an anchor too (with --verify only);
// `crossed`: its record files cross-checked (with --verify only).
void PrintAuditText(const AuditLogReview& log, const std::string& name, bool verify,
                    const AnchorVerdict* anchored, const CrossCheckReview* crossed) {
    // The event table is printed with or without --verify; only the findings below depend on it.
    std::cout << "id\tcreated\tuser\ttype\tdetail\n";
    for (const AuditEventInfo& event : log.events) {
        std::cout << event.id << '\t' << Printable(event.created) << '\t' << Printable(event.user)
                  << '\t' << event.type << '\t' << Printable(event.detail) << '\n';
    }
    if (!verify) {
        return;
    }
    // Each range of deleted ids counts as one finding, whatever its length. A gap of rows 5 to 7
    // counts 1, so a log with that gap and two altered rows has 3 findings.
    std::size_t findings = log.missing.size();
    for (const AuditEventInfo& event : log.events) {
        if (!event.digestMatches) {
            std::cout << "row " << event.id << ": digest does not match\n";
            ++findings;
        }
    }
    for (const MissingEvents& gap : log.missing) {
        if (gap.first == gap.last) {
            std::cout << "row " << gap.first << " missing";
        } else {
            std::cout << "rows " << gap.first << " to " << gap.last << " missing";
        }
        std::cout << (gap.atEnd ? " (deleted after the last row)\n" : " (deleted)\n");
    }
    if (anchored != nullptr) {
        PrintAnchorVerdict(std::cout, name, *anchored);
        // An anchor the log does not extend adds one finding; the verdict is printed either way.
        findings += anchored->check.extends ? 0 : 1;
    }
    if (crossed != nullptr) {
        findings += PrintCrossCheckText(*crossed);
    }
    if (findings == 0) {
        std::cout << Printable(name) << ": no findings\n";
    } else {
        std::cout << Printable(name) << ": " << findings
                  << (findings == 1 ? " finding\n" : " findings\n");
    }
}

void WriteCrossCheckJson(JsonWriter& json, const CrossCheckReview& review) {
    json.BeginArray();
    for (const RecordCrossCheck& record : review.records) {
        json.BeginObject()
            .Key("path")
            .String(record.path)
            .Key("verdict")
            .String(FromUtf8(CrossVerdictName(record.verdict)))
            .Key("expected")
            .Number(record.expected)
            .Key("held")
            .Number(record.held)
            .Key("reason")
            .String(FromUtf8(record.reason))
            .Key("seals")
            .BeginArray();
        for (const SealDisagreement& seal : record.seals) {
            json.BeginObject()
                .Key("version")
                .Number(seal.version)
                .Key("seals")
                .Number(static_cast<std::int64_t>(seal.seals))
                .Key("events")
                .Number(static_cast<std::int64_t>(seal.events))
                .EndObject();
        }
        json.EndArray().EndObject();
    }
    json.EndArray();
}

void PrintAuditJson(const AuditLogReview& log, const std::string& path, bool verify,
                    const AnchorVerdict* anchored, const CrossCheckReview* crossed) {
    JsonWriter json(std::cout);
    json.BeginObject().Key("log").String(FromUtf8(path)).Key("events").BeginArray();
    for (const AuditEventInfo& event : log.events) {
        json.BeginObject().Key("id").Number(event.id).Key("created");
        // When IsoUtc cannot convert the stored time, "created" is null. "created_stored" is
        // written unconditionally with the text as stored.
        if (const std::optional<std::string> iso = IsoUtc(event.created)) {
            json.String(FromUtf8(*iso));
        } else {
            json.Null();
        }
        json.Key("created_stored")
            .String(event.created)
            .Key("user")
            .String(event.user)
            .Key("type")
            .Number(event.type)
            .Key("detail")
            .String(event.detail);
        // The digest verdicts and the "missing", "anchor", "records" and "passed" members appear
        // only with --verify, so output without it carries no verdict.
        if (verify) {
            json.Key("digest_matches").Bool(event.digestMatches);
        }
        json.EndObject();
    }
    json.EndArray();
    if (verify) {
        json.Key("missing").BeginArray();
        for (const MissingEvents& gap : log.missing) {
            json.BeginObject()
                .Key("first")
                .Number(gap.first)
                .Key("last")
                .Number(gap.last)
                .Key("at_end")
                .Bool(gap.atEnd)
                .EndObject();
        }
        json.EndArray();
        if (anchored != nullptr) {
            WriteAnchorVerdict(json.Key("anchor"), *anchored);
        }
        if (crossed != nullptr) {
            WriteCrossCheckJson(json.Key("records"), *crossed);
        }
        // "passed" requires that the log and the cross-check, where made, report no findings, and
        // that the log extend the anchor, where one was given.
        json.Key("passed").Bool(!log.HasFindings() &&
                                (anchored == nullptr || anchored->check.extends) &&
                                (crossed == nullptr || !crossed->HasFindings()));
    }
    json.EndObject();
}

// One row per event, then with --verify one per range of deleted ids and
// one for an anchor the log does not extend, and one per record file the
// cross-check did not find Ok (its path as the detail), each saying so in
// `finding`.
void PrintAuditCsv(const AuditLogReview& log, bool verify, const AnchorVerdict* anchored,
                   const CrossCheckReview* crossed) {
    CsvWriter csv(std::cout);
    // Every row has these eight columns. Finding rows fill the columns they lack with empty
    // values, so each line holds the same count.
    for (const char* column : {"id", "created", "created_stored", "user", "type", "detail",
                               "digest_matches", "finding"}) {
        csv.Value(column);
    }
    csv.EndRow();
    for (const AuditEventInfo& event : log.events) {
        csv.Number(event.id).Value(IsoUtc(event.created).value_or("")).Text(event.created);
        csv.Text(event.user).Number(event.type).Text(event.detail);
        if (verify) {
            // Without --verify both verdict columns stay empty instead of claiming a match.
            csv.Bool(event.digestMatches).Value(event.digestMatches ? "" : "digest does not match");
        } else {
            csv.Value("").Value("");
        }
        csv.EndRow();
    }
    if (!verify) {
        return;
    }
    for (const MissingEvents& gap : log.missing) {
        csv.Number(gap.first);
        // A gap row is the first missing id, six empty columns and then the finding: eight in all.
        // For rows 5 to 7 at the end, the finding reads "rows 5 to 7 missing (deleted after the
        // last row)".
        for (int field = 0; field < 6; ++field) {
            csv.Value("");
        }
        csv.Value((gap.first == gap.last
                       ? "row " + std::to_string(gap.first)
                       : "rows " + std::to_string(gap.first) + " to " + std::to_string(gap.last)) +
                  (gap.atEnd ? " missing (deleted after the last row)" : " missing (deleted)"));
        csv.EndRow();
    }
    // Unlike the text output, an anchor that the log extends leaves no row.
    if (anchored != nullptr && !anchored->check.extends) {
        std::ostringstream line;
        // The text verdict is rendered into a string under the name "log" and its trailing
        // newlines are cut, so it fits one CSV cell after seven empty columns.
        PrintAnchorVerdict(line, "log", *anchored);
        std::string finding = line.str();
        while (!finding.empty() && finding.back() == '\n') {
            finding.pop_back();
        }
        for (int field = 0; field < 7; ++field) {
            csv.Value("");
        }
        csv.Text(finding);
        csv.EndRow();
    }
    for (const RecordCrossCheck& record :
         crossed != nullptr ? crossed->records : std::vector<RecordCrossCheck>{}) {
        if (record.verdict == CrossVerdict::Ok) {
            continue;
        }
        // A cross-check row is five empty columns, the record file's path in the detail column, an
        // empty digest_matches, and then the verdict and reason as the finding.
        for (int field = 0; field < 5; ++field) {
            csv.Value("");
        }
        csv.Text(record.path).Value("");
        csv.Text(FromUtf8(std::string(CrossVerdictName(record.verdict)) + ": " + record.reason));
        csv.EndRow();
    }
}

}  // namespace

int RunHistory(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const Format format = ChosenFormat(invocation);
    std::string readAs;
    const std::vector<EntryInfo> entries =
        ReadEntriesOrFail(file, readAs, "reading " + file, "read the history of");
    // The note goes to standard error so a text or CSV listing stays exactly the table. JSON
    // carries it as a member through WriteReadAsJson instead.
    if (!readAs.empty() && format != Format::Json) {
        // Beside the listing, which scripts read, not in it.
        std::cerr << "norvak: " << Printable(file) << " read as " << readAs << '\n';
    }
    // The seals are reviewed from the entries just read, under the same readAs. When Shown() is
    // false, no format writes a seals member, column or section.
    const SealReview seals =
        ReviewSealsOrFail(file, readAs, entries, SealPolicy(), "read the history of");
    if (format == Format::Json) {
        JsonWriter json(std::cout);
        json.BeginObject().Key("file").String(FromUtf8(file)).Key("entries").BeginArray();
        for (const EntryInfo& entry : entries) {
            WriteEntryJson(json, entry);
        }
        json.EndArray();
        WriteReadAsJson(json, readAs);
        if (seals.Shown()) {
            WriteSealReviewJson(json, seals);
        }
        json.EndObject();
    } else if (format == Format::Csv) {
        CsvWriter csv(std::cout);
        csv.Value("path");
        WriteEntryCsvHeader(csv);
        if (seals.Shown()) {
            csv.Value("seals");
        }
        csv.EndRow();
        for (const EntryInfo& entry : entries) {
            csv.Text(file);
            WriteEntryCsv(csv, entry);
            if (seals.Shown()) {
                csv.Text(SealsCell(seals, entry.id));
            }
            csv.EndRow();
        }
    } else {
        PrintEntriesText(std::cout, entries);
        if (seals.Shown()) {
            PrintSealReview(std::cout, file, seals);
        }
    }
    // The anchor is written only after the listing is printed, so any failure to write it comes
    // after the output.
    if (const std::string* anchor = invocation.Value(kWriteAnchorOption.name)) {
        WriteAnchor(Anchor::Kind::Record, file, *anchor);
    }
    // Any seal finding gives kFindings; otherwise the entries' own verdicts decide the status.
    return seals.Findings() == 0 ? EntriesStatus(entries) : kFindings;
}

int RunAudit(const Invocation& invocation) {
    const std::optional<std::string> path =
        invocation.operands.empty() ? ConfiguredAuditLog(invocation) : invocation.operands[0];
    if (!path) {
        throw UsageError("no audit log: give LOG or --audit-log LOG, or set NORVAK_AUDIT_LOG");
    }
    const Format format = ChosenFormat(invocation);
    const std::string& name = *path;
    RequireFile(name);
    const AuditLogReview log = Attempt(
        "cannot read the audit log " + name,
        [&] { return ReviewAuditLog(std::filesystem::path(name)); }, name);
    const bool verify = invocation.Has(kVerifyOption.name);
    const std::string* anchor = invocation.Value(kAuditAnchorOption.name);
    std::optional<AnchorVerdict> anchored;
    // --anchor does two things. With --verify the log is checked against the anchor; without it,
    // the anchor is written after the listing.
    if (verify && anchor != nullptr) {
        anchored = CheckAgainstAnchor(Anchor::Kind::AuditLog, name, *anchor);
    }
    const AnchorVerdict* checked = anchored ? &*anchored : nullptr;
    const std::vector<std::string> folders = invocation.Values(kRecordsOption.name);
    // This usage check comes after the log has been read and, with --verify, the anchor checked,
    // so a missing or unreadable log is reported first.
    if (!folders.empty() && !verify) {
        throw UsageError("--records needs --verify");
    }
    std::optional<CrossCheckReview> cross;
    if (!folders.empty()) {
        cross = CrossCheckFolders(log, folders, name);
    }
    const CrossCheckReview* crossed = cross ? &*cross : nullptr;
    if (format == Format::Json) {
        PrintAuditJson(log, name, verify, checked, crossed);
    } else if (format == Format::Csv) {
        PrintAuditCsv(log, verify, checked, crossed);
    } else {
        PrintAuditText(log, name, verify, checked, crossed);
    }
    if (!verify && anchor != nullptr) {
        WriteAnchor(Anchor::Kind::AuditLog, name, *anchor);
    }
    const bool findings = log.HasFindings() || (anchored && !anchored->check.extends) ||
                          (cross && cross->HasFindings());
    // Without --verify the status is kSuccess, whatever the review holds.
    return verify && findings ? kFindings : kSuccess;
}

}  // namespace Norvak::cli
