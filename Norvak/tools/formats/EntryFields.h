#pragma once

#include <norvak/History.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "formats/Csv.h"
#include "formats/Json.h"

// How the commands that read record files show one entry, and the texts of
// a file, to people and to scripts. Any thread may call these; each writer
// is used by one thread.
namespace Norvak::cli {

// The entries as `history` lists them: a header line, then one line per
// entry, separated by tabs.
void PrintEntriesText(std::ostream& out, const std::vector<EntryInfo>& entries);

// A digest in lower-case hex.
std::string HexDigest(const std::array<unsigned char, kDigestSize>& digest);

// The content's SHA-256 in lower-case hex; empty when it has no content.
std::string ContentSha256Hex(const EntryInfo& entry);

// What is wrong with the entry's digests: "ok", or which do not match.
const char* VerdictText(const EntryInfo& entry);

// The entry as one JSON object: id, published, each time as ISO 8601 UTC
// (null when the stored text is not a time) beside the stored text, user
// name, action, size and content SHA-256 (null without content) and both
// verdicts.
void WriteEntryJson(JsonWriter& json, const EntryInfo& entry);

// The member "read_as": what a file from elsewhere was read as (`readAs`,
// see ReadEntries); nothing when `readAs` is empty.
void WriteReadAsJson(JsonWriter& json, const std::string& readAs);

// The columns of an entry in CSV, after any that the command puts first.
void WriteEntryCsvHeader(CsvWriter& csv);
void WriteEntryCsv(CsvWriter& csv, const EntryInfo& entry);
// As many empty fields as an entry has, for a row that holds none.
void WriteNoEntryCsv(CsvWriter& csv);

}  // namespace Norvak::cli
