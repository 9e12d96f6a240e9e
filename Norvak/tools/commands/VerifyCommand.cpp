/*
 * Runs the verify command in two forms. A single FILE with no folder and no many-file option goes
 * to VerifyOneFile. That form can narrow the output to one entry with --id, check an --anchor, and
 * print a verdict per entry. Any other command line goes to VerifyManyFiles. It collects the files
 * and, with --shard K/N, keeps only that shard's share. It then checks them with a job count,
 * writing each result as text, JSON or CSV from a callback while a Tally counts the statuses. Both
 * forms return kFindings unless everything passes.
 */
#include "commands/VerifyCommand.h"

#include <norvak/Text.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "cli/Failure.h"
#include "cli/OutputFormat.h"
#include "files/Anchors.h"
#include "files/FileChecks.h"
#include "files/ParallelChecks.h"
#include "formats/Csv.h"
#include "formats/EntryFields.h"
#include "formats/Json.h"
#include "formats/Printable.h"
#include "formats/SealFields.h"

namespace Norvak::cli {
namespace {

// Share K (from 1) of N.
struct Shard {
    // Counted from 1. ParseShard keeps it between 1 and n.
    unsigned k;
    // The number of shards, at least 1 after ParseShard.
    unsigned n;
};

// `text` as a whole number from 1, or 0 when it is not one.
unsigned PositiveNumber(std::string_view text) {
    // from_chars takes no sign or spaces and fails on a value too large for unsigned. The stop ==
    // end test also refuses trailing text, so "3x" gives 0, and "0" itself gives 0, which callers
    // treat as invalid.
    unsigned number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end ? number : 0;
}

std::optional<Shard> ParseShard(const Invocation& invocation) {
    const std::string* text = invocation.Value(kShardOption.name);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Without a slash both parts are 0, so "3" fails the check below. "2/4" gives k 2 and n 4.
    const std::size_t slash = text->find('/');
    const std::string_view whole = *text;
    const Shard shard{slash == std::string::npos ? 0 : PositiveNumber(whole.substr(0, slash)),
                      slash == std::string::npos ? 0 : PositiveNumber(whole.substr(slash + 1))};
    // Refuses anything that did not parse as a number, and K above N, such as "5/4".
    if (shard.k < 1 || shard.n < 1 || shard.k > shard.n) {
        throw UsageError("--shard needs K/N with 1 <= K <= N, not '" + *text + "'");
    }
    return shard;
}

std::string ShardText(const Shard& shard) {
    return std::to_string(shard.k) + "/" + std::to_string(shard.n);
}

// The switch falls out for Unreadable, so that value, and any value outside the listed ones, reads
// "unreadable".
const char* StatusName(FileStatus status) {
    switch (status) {
        case FileStatus::Ok:
            return "ok";
        case FileStatus::Findings:
            return "findings";
        case FileStatus::Unreadable:
            break;
    }
    return "unreadable";
}

struct Tally {
    std::size_t ok = 0;
    std::size_t findings = 0;
    std::size_t unreadable = 0;

    void Count(FileStatus status) {
        // Any status that is neither Ok nor Findings counts as unreadable, the same split
        // StatusName makes.
        ++(status == FileStatus::Ok ? ok : status == FileStatus::Findings ? findings : unreadable);
    }
    std::size_t Files() const { return ok + findings + unreadable; }
};

// What a file from elsewhere was read as, for its line: " (an export, ...)".
std::string ReadAs(const FileCheck& check) {
    return check.readAs.empty() ? "" : " (" + check.readAs + ")";
}

// The seals of a file, indented below its line.
void PrintSealLines(const FileToCheck& file, const SealReview& seals) {
    if (!seals.Shown()) {
        return;
    }
    // PrintSealReview writes whole lines to a stream. Its output is captured here so that each
    // line can be indented by two spaces under the file's own line.
    std::ostringstream lines;
    PrintSealReview(lines, file.path, seals);
    std::istringstream split(lines.str());
    for (std::string line; std::getline(split, line);) {
        std::cout << "  " << line << '\n';
    }
}

void PrintText(const FileToCheck& file, const FileCheck& check) {
    const std::string path = Printable(file.path);
    switch (check.status) {
        case FileStatus::Ok:
            std::cout << path << ": ok" << ReadAs(check) << '\n';
            PrintSealLines(file, check.seals);
            break;
        case FileStatus::Findings: {
            // Findings with no failed entry can only come from the seals, so the line counts seal
            // findings instead, and the loop below prints no entry.
            const auto failed = std::count_if(check.entries.begin(), check.entries.end(),
                                              [](const EntryInfo& e) { return !e.Passed(); });
            if (failed == 0) {
                const std::size_t findings = check.seals.Findings();
                std::cout << path << ": " << findings
                          << (findings == 1 ? " seal finding" : " seal findings") << ReadAs(check)
                          << '\n';
            } else {
                std::cout << path << ": " << failed << " of " << check.entries.size()
                          << " entries failed" << ReadAs(check) << '\n';
            }
            for (const EntryInfo& entry : check.entries) {
                if (!entry.Passed()) {
                    std::cout << "  entry " << entry.id << ": " << VerdictText(entry) << '\n';
                }
            }
            PrintSealLines(file, check.seals);
            break;
        }
        case FileStatus::Unreadable:
            std::cout << path << ": unreadable (" << Printable(check.reason) << ")\n";
            break;
    }
}

// Each file object has the same keys: reason and read_as are null rather than left out when they
// do not apply. The seal fields appear only when the review is shown.
void WriteJson(JsonWriter& json, const FileToCheck& file, const FileCheck& check) {
    json.BeginObject()
        .Key("path")
        .String(FromUtf8(ExactOrPrintable(file.path)))
        .Key("status")
        .String(FromUtf8(StatusName(check.status)))
        .Key("reason");
    if (check.status == FileStatus::Unreadable) {
        json.String(FromUtf8(check.reason));
    } else {
        json.Null();
    }
    json.Key("read_as");
    if (check.readAs.empty()) {
        json.Null();
    } else {
        json.String(FromUtf8(check.readAs));
    }
    json.Key("entries").BeginArray();
    for (const EntryInfo& entry : check.entries) {
        WriteEntryJson(json, entry);
    }
    json.EndArray();
    if (check.seals.Shown()) {
        WriteSealReviewJson(json, check.seals);
    }
    json.EndObject();
}

// `sealColumn`: the rows end with the column "seals" (with --trust).
void WriteCsv(CsvWriter& csv, const FileToCheck& file, const FileCheck& check, bool sealColumn) {
    // Path, status and reason lead every row. A file with N entries gives N rows that repeat them,
    // and a file with no entries still gets one row through WriteNoEntryCsv.
    const auto start = [&] {
        csv.Text(ExactOrPrintable(file.path)).Value(StatusName(check.status)).Text(check.reason);
    };
    if (check.entries.empty()) {
        start();
        WriteNoEntryCsv(csv);
        // The seals cell is added only when the header has that column, so each row has as many
        // cells as the header.
        if (sealColumn) {
            csv.Value("");
        }
        csv.EndRow();
    }
    for (const EntryInfo& entry : check.entries) {
        start();
        WriteEntryCsv(csv, entry);
        if (sealColumn) {
            csv.Text(SealsCell(check.seals, entry.id));
        }
        csv.EndRow();
    }
}

// Whether the verify command line asks for the many-file form: more than one
// operand, a folder, or any of --recursive, --jobs, --shard, --csv.
bool VerifiesManyFiles(const Invocation& invocation) {
    // A folder named alone is reported as such, not as a missing file.
    std::error_code error;
    // The error_code overload makes a missing path simply not a folder instead of throwing, so a
    // missing single FILE goes on to VerifyOneFile.
    return invocation.operands.size() > 1 ||
           std::filesystem::is_directory(invocation.operands.front(), error) ||
           invocation.Has(kRecursiveOption.name) || invocation.Has(kJobsOption.name) ||
           invocation.Has(kShardOption.name) || invocation.Has(kCsvOption.name);
}

// Checks the files and prints one line per file (or JSON, or CSV rows) and
// a summary.
int VerifyManyFiles(const Invocation& invocation, const SealPolicy& policy) {
    const Format format = ChosenFormat(invocation);
    // Only the one-file form selects an entry, and VerifiesManyFiles has already ruled that form
    // out.
    if (invocation.Has(kIdOption.name)) {
        throw UsageError("--id checks one FILE, without --recursive, --jobs, --shard or --csv");
    }
    const std::optional<Shard> shard = ParseShard(invocation);
    const std::string* jobsText = invocation.Value(kJobsOption.name);
    const unsigned jobs = jobsText ? static_cast<unsigned>(std::stoi(*jobsText)) : DefaultJobs();

    std::vector<FileToCheck> files =
        CollectFiles(invocation.operands, invocation.Has(kRecursiveOption.name));
    if (shard) {
        // A file stays when the hash of its shardKey modulo n is k - 1. For example, hash 10 with
        // n 4 gives 2, which shard 3/4 keeps. With the same files and the same hashes, the shards
        // 1/N to N/N together cover each file once.
        std::erase_if(files, [&](const FileToCheck& file) {
            return PathHash(file.shardKey) % shard->n != shard->k - 1;
        });
    }

    Tally tally;
    std::optional<JsonWriter> json;
    std::optional<CsvWriter> csv;
    if (format == Format::Json) {
        json.emplace(std::cout);
        json->BeginObject().Key("files").BeginArray();
    } else if (format == Format::Csv) {
        csv.emplace(std::cout);
        csv->Value("path").Value("status").Value("reason");
        WriteEntryCsvHeader(*csv);
        // The seals column comes only with a trust list. WriteCsv makes the same test for each row
        // so that the rows match the header.
        if (policy.Trust() != nullptr) {
            csv->Value("seals");
        }
        csv->EndRow();
    }
    // Each result is counted and written from the callback as it arrives, so the summary below
    // sees every file's status.
    CheckInOrder(files, jobs, policy, [&](const FileToCheck& file, const FileCheck& check) {
        tally.Count(check.status);
        if (json) {
            WriteJson(*json, file, check);
        } else if (csv) {
            WriteCsv(*csv, file, check, policy.Trust() != nullptr);
        } else {
            PrintText(file, check);
        }
        // Each file's lines go out as soon as they are known.
        std::cout.flush();
    });
    // Passes only when every file is ok. With no files at all, 0 equals 0, so an empty run passes.
    const bool passed = tally.ok == tally.Files();
    if (json) {
        json->EndArray().Key("summary").BeginObject();
        json->Key("files").Number(static_cast<std::int64_t>(tally.Files()));
        json->Key("ok").Number(static_cast<std::int64_t>(tally.ok));
        json->Key("findings").Number(static_cast<std::int64_t>(tally.findings));
        json->Key("unreadable").Number(static_cast<std::int64_t>(tally.unreadable));
        json->Key("shard");
        if (shard) {
            json->String(FromUtf8(ShardText(*shard)));
        } else {
            json->Null();
        }
        json->EndObject().Key("passed").Bool(passed).EndObject();
    } else if (!csv) {
        std::cout << tally.Files() << " files: " << tally.ok << " ok, " << tally.findings
                  << " with findings, " << tally.unreadable << " unreadable";
        if (shard) {
            std::cout << " (shard " << ShardText(*shard) << ")";
        }
        std::cout << '\n';
    }
    return passed ? kSuccess : kFindings;
}

// Checks the one file and prints a verdict per entry, or of entry N only,
// and whether it extends the anchor in `anchor` when not nullptr.
int VerifyOneFile(const Invocation& invocation, const std::string* anchor,
                  const SealPolicy& policy) {
    const std::string& file = invocation.operands[0];
    // Checked before the anchor and the entries are read, so a missing file is the first failure
    // reported.
    RequireFile(file);
    std::optional<AnchorVerdict> anchored;
    if (anchor != nullptr) {
        anchored = CheckAgainstAnchor(Anchor::Kind::Record, file, *anchor);
    }
    std::string readAs;
    std::vector<EntryInfo> verdicts =
        ReadEntriesOrFail(file, readAs, "verifying " + file, "verify");
    SealReview seals = ReviewSealsOrFail(file, readAs, verdicts, policy, "verify");
    // The whole file is reviewed first. The verdicts, seal checks and unsealed versions are then
    // cut to entry N, so the status and output concern that entry alone. An id with no entry is a
    // Failure rather than an empty result.
    if (const std::string* id = invocation.Value(kIdOption.name)) {
        const int wanted = std::stoi(*id);
        std::erase_if(verdicts, [&](const EntryInfo& entry) { return entry.id != wanted; });
        if (verdicts.empty()) {
            throw Failure(kFailure, file + " has no entry " + *id);
        }
        std::erase_if(seals.seals,
                      [&](const SealCheck& check) { return check.seal.entryId != wanted; });
        std::erase_if(seals.unsealed, [&](std::int64_t version) { return version != wanted; });
    }
    // Without --anchor nothing can fail on the anchor's side. With one, the file must extend it. A
    // failed anchor or any seal finding gives kFindings whatever the entries say; otherwise
    // EntriesStatus decides.
    const bool extends = !anchored || anchored->check.extends;
    const int status = extends && seals.Findings() == 0 ? EntriesStatus(verdicts) : kFindings;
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
        WriteReadAsJson(json, readAs);
        if (seals.Shown()) {
            WriteSealReviewJson(json, seals);
        }
        if (anchored) {
            WriteAnchorVerdict(json.Key("anchor"), *anchored);
        }
        // The JSON "passed" flag is true only when the exit status is kSuccess.
        json.Key("passed").Bool(status == kSuccess).EndObject();
        return status;
    }
    const auto failed = std::count_if(verdicts.begin(), verdicts.end(),
                                      [](const EntryInfo& v) { return !v.Passed(); });
    for (const EntryInfo& verdict : verdicts) {
        std::cout << "entry " << verdict.id << ": " << VerdictText(verdict) << '\n';
    }
    // The read-as text is appended in parentheses to the summary line, and left off when empty.
    const std::string note = readAs.empty() ? "" : " (" + readAs + ")";
    if (failed == 0) {
        std::cout << Printable(file) << ": every entry verified" << note << '\n';
    } else {
        std::cout << Printable(file) << ": " << failed << " of " << verdicts.size()
                  << " entries failed" << note << '\n';
    }
    if (seals.Shown()) {
        PrintSealReview(std::cout, file, seals);
    }
    if (anchored) {
        PrintAnchorVerdict(std::cout, file, *anchored);
    }
    return status;
}

}  // namespace

int RunVerify(const Invocation& invocation) {
    const std::string* anchor = invocation.Value(kCheckAnchorOption.name);
    const SealPolicy policy(invocation);
    // The one-file form is chosen first, so --anchor with a single FILE is accepted. Only the
    // many-file form refuses it below.
    if (!VerifiesManyFiles(invocation)) {
        return VerifyOneFile(invocation, anchor, policy);
    }
    if (anchor != nullptr) {
        // An anchor is of one file: checked against many it would be
        // unclear which file it belongs to.
        throw UsageError(
            "--anchor checks one record file: give one FILE, without "
            "--recursive, --jobs, --shard or --csv");
    }
    return VerifyManyFiles(invocation, policy);
}

}  // namespace Norvak::cli
