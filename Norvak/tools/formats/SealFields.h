#pragma once

#include <norvak/Seal.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "files/SealChecks.h"
#include "formats/Csv.h"
#include "formats/Json.h"

// How the commands show seals (seal list, verify, history): to people as
// lines, to scripts as JSON and CSV. Every text may come from a tampered
// file and is shown as Printable shows it. Any thread may call these; each
// writer is used by one thread.
namespace Norvak::cli {

// "approved by alice, 2026-12-15 07:00:00 UTC, reason: ...": what a seal
// says, on one line.
std::string SealWords(const SealInfo& seal);

// The verdict in words: its name, and for any but a valid seal what was
// found ("untrusted: ...").
std::string SealVerdictWords(const SealCheck& check);

// The seals as `seal list` lists them: a header line, then one line per
// seal, separated by tabs.
void PrintSealList(std::ostream& out, const std::vector<SealInfo>& seals);

// The review as verify and history show it: a line per seal with its
// verdict, a line per unsealed published version, and a summary line about
// `file` (after one that says so when its seals were not read).
void PrintSealReview(std::ostream& out, const std::string& file, const SealReview& review);

// The seal as one JSON object: id, version, meaning, reason, principal,
// fingerprint, the time as ISO 8601 UTC beside the stored text; with a
// verdict when `check` is given.
void WriteSealJson(JsonWriter& json, const SealInfo& seal, const SealCheck* check = nullptr);

// The members "seals" (each with its verdict), "unsealed" (version ids),
// "seal_findings", and "seals_read" (false) when they were not read.
void WriteSealReviewJson(JsonWriter& json, const SealReview& review);

// The columns of `seal list --csv`, and one seal's row.
void WriteSealCsvHeader(CsvWriter& csv);
void WriteSealCsv(CsvWriter& csv, const SealInfo& seal);

// The field "seals" of an entry's CSV row: each seal of version `id` as
// "#N MEANING by PRINCIPAL at TIME: VERDICT", separated by "; ", and
// "unsealed" for a version the review finds without one.
std::string SealsCell(const SealReview& review, std::int64_t id);

}  // namespace Norvak::cli
