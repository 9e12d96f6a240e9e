/*
 * Implements the commands verify (one file), history, owner and audit. Each turns what the library
 * reports about a record file or an audit log into text, JSON or CSV on standard output, and
 * returns an exit status. ChosenFormat settles the format first, and RunVerify hands the many-file
 * form to RunVerifyFiles. Record entries come through Entries, which fills `readAs`; the audit log
 * comes through ReviewAuditLog as events plus ranges of missing ids. An anchor is either checked
 * before printing (verify, audit --verify) or written after it (history, audit without --verify),
 * and an anchor the file no longer extends counts as one finding.
 */
#include "Reports.h"

#include <norvak/AuditReview.h>
#include <norvak/Record.h>
#include <norvak/Text.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "VerifyFiles.h"
#include "cli/Failure.h"
#include "cli/Progress.h"
#include "cli/Settings.h"
#include "files/Anchors.h"
#include "files/FileChecks.h"
#include "formats/Csv.h"
#include "formats/EntryFields.h"
#include "formats/IsoTime.h"
#include "formats/Json.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

// Every entry of the record file `file` with both digests recomputed; an
// export or a plain record file is read as such, `readAs` saying so.
// `phase` names the work when its progress is shown; a failure says it
// cannot do `what` ("verify").
std::vector<EntryInfo> Entries(const std::string& file, std::string& readAs,
                               const std::string& phase, const std::string& what) {
    // The Progress object lives for the whole Attempt call because the lambda captures it by
    // reference; ReadEntries gets the reporter that progress.Percent(phase) returns, and fills
    // `readAs` through the same reference.
    Progress progress;
    return Attempt(
        "cannot " + what + " " + file,
        [&] { return ReadEntries(file, readAs, progress.Percent(phase)); }, file);
}

// The JSON member that tells what a file from elsewhere was read as.
void WriteReadAs(JsonWriter& json, const std::string& readAs) {
    // The member appears only when ReadEntries filled `readAs`; otherwise the object has no
    // read_as key at all rather than an empty one.
    if (!readAs.empty()) {
        json.Key("read_as").String(FromUtf8(readAs));
    }
}

// all_of is true on an empty list, so a file with no entries gives kSuccess; one entry whose
// Passed() is false is enough for kFindings.
int Status(const std::vector<EntryInfo>& entries) {
    const bool passed = std::all_of(entries.begin(), entries.end(),
                                    [](const EntryInfo& entry) { return entry.Passed(); });
    return passed ? kSuccess : kFindings;
}

// `anchored`: the log checked against an anchor too (with --verify only).
void PrintAuditText(const AuditLogReview& log, const std::string& name, bool verify,
                    const AnchorVerdict* anchored) {
    // The header and every event are printed whether or not --verify was given; only the findings
    // below depend on it.
    std::cout << "id\tcreated\tuser\ttype\tdetail\n";
    for (const AuditEventInfo& event : log.events) {
        std::cout << event.id << '\t' << Printable(event.created) << '\t' << Printable(event.user)
                  << '\t' << event.type << '\t' << Printable(event.detail) << '\n';
    }
    if (!verify) {
        return;
    }
    // Each range of missing ids counts as one finding, however many rows it spans. For example,
    // gaps 5 to 7 and 12, plus one event whose digest fails, give 3 findings.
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
        // atEnd marks a gap after the last row still present, which the output reports differently
        // from a hole between rows.
        std::cout << (gap.atEnd ? " (deleted after the last row)\n" : " (deleted)\n");
    }
    if (anchored != nullptr) {
        PrintAnchorVerdict(std::cout, name, *anchored);
        // An anchor adds at most one finding: it adds one when the log no longer extends it, and
        // none otherwise.
        findings += anchored->check.extends ? 0 : 1;
    }
    if (findings == 0) {
        std::cout << Printable(name) << ": no findings\n";
    } else {
        // Chooses "finding" for exactly one and "findings" otherwise, so 0 never reaches this
        // branch.
        std::cout << Printable(name) << ": " << findings
                  << (findings == 1 ? " finding\n" : " findings\n");
    }
}

void PrintAuditJson(const AuditLogReview& log, const std::string& path, bool verify,
                    const AnchorVerdict* anchored) {
    JsonWriter json(std::cout);
    json.BeginObject().Key("log").String(FromUtf8(path)).Key("events").BeginArray();
    for (const AuditEventInfo& event : log.events) {
        json.BeginObject().Key("id").Number(event.id).Key("created");
        // When IsoUtc cannot read the stored time, "created" is JSON null; the stored text is
        // always kept in created_stored, so nothing is lost.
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
        // digest_matches is only meaningful after the log was verified, so without --verify the
        // key is left out rather than written false.
        if (verify) {
            json.Key("digest_matches").Bool(event.digestMatches);
        }
        json.EndObject();
    }
    json.EndArray();
    // missing, anchor and passed exist only with --verify; a plain listing has only log and
    // events.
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
        // passed needs both a log without findings and, if an anchor was given, a log that still
        // extends it. This matches the finding count that the text form prints.
        json.Key("passed").Bool(!log.HasFindings() &&
                                (anchored == nullptr || anchored->check.extends));
    }
    json.EndObject();
}

// One row per event, then with --verify one per range of deleted ids and
// one for an anchor the log does not extend, each saying so in `finding`.
void PrintAuditCsv(const AuditLogReview& log, bool verify, const AnchorVerdict* anchored) {
    // Every row, whatever it reports, has these 8 columns, so a spreadsheet sees one consistent
    // table.
    CsvWriter csv(std::cout);
    for (const char* column : {"id", "created", "created_stored", "user", "type", "detail",
                               "digest_matches", "finding"}) {
        csv.Value(column);
    }
    csv.EndRow();
    for (const AuditEventInfo& event : log.events) {
        // The created column holds the ISO form, or an empty cell when IsoUtc fails;
        // created_stored always has the raw text.
        csv.Number(event.id).Value(IsoUtc(event.created).value_or("")).Text(event.created);
        csv.Text(event.user).Number(event.type).Text(event.detail);
        if (verify) {
            csv.Bool(event.digestMatches).Value(event.digestMatches ? "" : "digest does not match");
        } else {
            // Without --verify the last two columns stay empty instead of being dropped, so each
            // event row keeps 8 cells.
            csv.Value("").Value("");
        }
        csv.EndRow();
    }
    if (!verify) {
        return;
    }
    // A gap row puts its first id in the id column, leaves the next 6 cells empty and writes the
    // finding in the 8th. For example, a gap from 5 to 7 reads "rows 5 to 7 missing (deleted)".
    for (const MissingEvents& gap : log.missing) {
        csv.Number(gap.first);
        for (int field = 0; field < 6; ++field) {
            csv.Value("");
        }
        csv.Value((gap.first == gap.last
                       ? "row " + std::to_string(gap.first)
                       : "rows " + std::to_string(gap.first) + " to " + std::to_string(gap.last)) +
                  (gap.atEnd ? " missing (deleted after the last row)" : " missing (deleted)"));
        csv.EndRow();
    }
    // Only an anchor the log fails to extend gets a row; a passing anchor check adds nothing to
    // the CSV.
    if (anchored != nullptr && !anchored->check.extends) {
        std::ostringstream line;
        // The verdict goes into a string stream under the name "log", so the same wording as the
        // text form ends up in one cell.
        PrintAnchorVerdict(line, "log", *anchored);
        std::string finding = line.str();
        // Trailing line ends are stripped so the finding cell does not end with a newline.
        while (!finding.empty() && finding.back() == '\n') {
            finding.pop_back();
        }
        // 7 empty cells put the finding in the 8th column, the same place as in the gap and event
        // rows.
        for (int field = 0; field < 7; ++field) {
            csv.Value("");
        }
        csv.Text(finding);
        csv.EndRow();
    }
}

}  // namespace

Format ChosenFormat(const Invocation& invocation) {
    const bool json = invocation.Has(kJsonOption.name), csv = invocation.Has(kCsvOption.name);
    if (json && csv) {
        throw UsageError("--json and --csv exclude each other");
    }
    // With neither option given, the format falls back to text.
    return json ? Format::Json : csv ? Format::Csv : Format::Text;
}

int RunVerify(const Invocation& invocation) {
    const std::string* anchor = invocation.Value(kCheckAnchorOption.name);
    if (VerifiesManyFiles(invocation)) {
        // This is rejected before any file is touched, so the command fails with a usage error
        // instead of checking files.
        if (anchor != nullptr) {
            // An anchor is of one file: checked against many it would be
            // unclear which file it belongs to.
            throw UsageError(
                "--anchor checks one record file: give one FILE, without "
                "--recursive, --jobs, --shard or --csv");
        }
        return RunVerifyFiles(invocation);
    }
    const std::string& file = invocation.operands[0];
    RequireFile(file);
    std::optional<AnchorVerdict> anchored;
    if (anchor != nullptr) {
        // The anchor is checked before the entries are read, so an anchor failure surfaces before
        // the slow pass over the entries.
        anchored = CheckAgainstAnchor(Anchor::Kind::Record, file, *anchor);
    }
    std::string readAs;
    std::vector<EntryInfo> verdicts = Entries(file, readAs, "verifying " + file, "verify");
    if (const std::string* id = invocation.Value(kIdOption.name)) {
        // Parse has already accepted --id only as a whole number from 1 that fits an int, so stoi
        // succeeds here.
        const int wanted = std::stoi(*id);
        // Keeps every entry with the wanted id. If none is left, the id is absent and the command
        // fails instead of reporting "every entry verified" over nothing.
        std::erase_if(verdicts, [&](const EntryInfo& entry) { return entry.id != wanted; });
        if (verdicts.empty()) {
            throw Failure(kFailure, file + " has no entry " + *id);
        }
    }
    // No anchor counts as extending, so only a given anchor that the file no longer extends can
    // force kFindings, whatever the entries say.
    const bool extends = !anchored || anchored->check.extends;
    const int status = extends ? Status(verdicts) : kFindings;
    // Only JSON is tested here, because --csv makes VerifiesManyFiles choose the many-file form;
    // anything else prints text.
    if (invocation.Has(kJsonOption.name)) {
        JsonWriter json(std::cout);
        json.BeginObject().Key("file").String(FromUtf8(file)).Key("entries").BeginArray();
        for (const EntryInfo& verdict : verdicts) {
            json.BeginObject()
                .Key("id")
                .Number(verdict.id)
                .Key("content_matches")
                .Bool(verdict.contentMatches)
                .Key("fields_match")
                .Bool(verdict.fieldsMatch)
                .EndObject();
        }
        json.EndArray();
        WriteReadAs(json, readAs);
        if (anchored) {
            WriteAnchorVerdict(json.Key("anchor"), *anchored);
        }
        json.Key("passed").Bool(status == kSuccess).EndObject();
        return status;
    }
    // This count drives the summary line only; the exit status was settled above and also covers
    // the anchor.
    const auto failed = std::count_if(verdicts.begin(), verdicts.end(),
                                      [](const EntryInfo& v) { return !v.Passed(); });
    for (const EntryInfo& verdict : verdicts) {
        std::cout << "entry " << verdict.id << ": " << VerdictText(verdict) << '\n';
    }
    // How the file was read is appended to the summary, for example " (export)" when readAs holds
    // "export"; otherwise nothing is added.
    const std::string note = readAs.empty() ? "" : " (" + readAs + ")";
    if (failed == 0) {
        std::cout << Printable(file) << ": every entry verified" << note << '\n';
    } else {
        std::cout << Printable(file) << ": " << failed << " of " << verdicts.size()
                  << " entries failed" << note << '\n';
    }
    if (anchored) {
        PrintAnchorVerdict(std::cout, file, *anchored);
    }
    return status;
}

int RunHistory(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const Format format = ChosenFormat(invocation);
    std::string readAs;
    const std::vector<EntryInfo> entries =
        Entries(file, readAs, "reading " + file, "read the history of");
    if (!readAs.empty() && format != Format::Json) {
        // Beside the listing, which scripts read, not in it.
        std::cerr << "norvak: " << Printable(file) << " read as " << readAs << '\n';
    }
    if (format == Format::Json) {
        JsonWriter json(std::cout);
        json.BeginObject().Key("file").String(FromUtf8(file)).Key("entries").BeginArray();
        for (const EntryInfo& entry : entries) {
            WriteEntryJson(json, entry);
        }
        json.EndArray();
        WriteReadAs(json, readAs);
        json.EndObject();
    } else if (format == Format::Csv) {
        CsvWriter csv(std::cout);
        csv.Value("path");
        WriteEntryCsvHeader(csv);
        csv.EndRow();
        for (const EntryInfo& entry : entries) {
            csv.Text(file);
            WriteEntryCsv(csv, entry);
            csv.EndRow();
        }
    } else {
        PrintEntriesText(std::cout, entries);
    }
    // The anchor is written after the listing, even when some entry failed; writing it does not
    // change the returned status.
    if (const std::string* anchor = invocation.Value(kWriteAnchorOption.name)) {
        WriteAnchor(Anchor::Kind::Record, file, *anchor);
    }
    return Status(entries);
}

int RunOwner(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    Record record;
    record.Path = FromUtf8(file);
    const std::wstring owner = Attempt(
        "cannot read the owner of " + file, [&] { return record.GetOwner(); }, file);
    std::cout << Printable(owner) << '\n';
    return kSuccess;
}

int RunAudit(const Invocation& invocation) {
    // An operand takes precedence over the option and the environment variable; with neither,
    // `path` is empty and the usage error follows.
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
    // The same option has two roles: with --verify the log is checked against this anchor, and
    // without it the anchor is written after printing.
    const std::string* anchor = invocation.Value(kAuditAnchorOption.name);
    std::optional<AnchorVerdict> anchored;
    if (verify && anchor != nullptr) {
        anchored = CheckAgainstAnchor(Anchor::Kind::AuditLog, name, *anchor);
    }
    const AnchorVerdict* checked = anchored ? &*anchored : nullptr;
    if (format == Format::Json) {
        PrintAuditJson(log, name, verify, checked);
    } else if (format == Format::Csv) {
        PrintAuditCsv(log, verify, checked);
    } else {
        PrintAuditText(log, name, verify, checked);
    }
    if (!verify && anchor != nullptr) {
        WriteAnchor(Anchor::Kind::AuditLog, name, *anchor);
    }
    const bool findings = log.HasFindings() || (anchored && !anchored->check.extends);
    // Findings change the exit status only with --verify; a plain listing returns kSuccess even if
    // the review found something.
    return verify && findings ? kFindings : kSuccess;
}

}  // namespace Norvak::cli
