/*
 * Turns one record entry into the forms the commands print: a tab-separated text line, a JSON
 * object and a CSV row. kEntryColumns, WriteEntryCsvHeader, WriteEntryCsv and WriteNoEntryCsv must
 * stay in step: each gives the same thirteen columns in the same order. In that order each time is
 * an ISO UTC value followed by the stored text.
 */
#include "formats/EntryFields.h"

#include <norvak/Text.h>

#include <cstdio>

#include "formats/IsoTime.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

constexpr const char* kEntryColumns[] = {
    "id",      "published", "created", "created_stored", "modified",        "modified_stored",
    "user",    "action",    "size",    "content_sha256", "content_matches", "fields_match",
    "verified"};

// Writes `name` as ISO UTC, or as null when IsoUtc does not take the stored text, then
// `name`_stored with the text as stored. A time that cannot be read is therefore still shown.
void TimeJson(JsonWriter& json, const char* name, const std::wstring& stored) {
    json.Key(name);
    if (const std::optional<std::string> iso = IsoUtc(stored)) {
        json.String(FromUtf8(*iso));
    } else {
        json.Null();
    }
    json.Key(std::string(name) + "_stored").String(stored);
}

}  // namespace

void PrintEntriesText(std::ostream& out, const std::vector<EntryInfo>& entries) {
    out << "id\tpublished\tcreated\tmodified\tname\taction\tsize\tdigests\n";
    for (const EntryInfo& entry : entries) {
        out << entry.id << '\t' << (entry.published ? "yes" : "no") << '\t'
            << Printable(entry.created) << '\t' << Printable(entry.modified) << '\t'
            << Printable(entry.user) << '\t' << Printable(entry.action) << '\t'
            << (entry.contentSize ? std::to_string(*entry.contentSize) : "-") << '\t'
            << (entry.Passed() ? "ok" : "FAILED") << '\n';
    }
}

std::string HexDigest(const std::array<unsigned char, kDigestSize>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // Each byte becomes two digits, high nibble first, so 0x3f gives "3f" and a digest of
        // kDigestSize bytes gives twice that many characters.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

std::string ContentSha256Hex(const EntryInfo& entry) {
    return entry.contentSha256 ? HexDigest(*entry.contentSha256) : "";
}

const char* VerdictText(const EntryInfo& entry) {
    if (entry.Passed()) {
        return "ok";
    }
    // The case where both digests fail is tested first. Otherwise the contentMatches flag picks
    // which single message is returned.
    if (!entry.contentMatches && !entry.fieldsMatch) {
        return "content and field digests do not match";
    }
    return entry.contentMatches ? "field digest does not match" : "content digest does not match";
}

void WriteEntryJson(JsonWriter& json, const EntryInfo& entry) {
    json.BeginObject().Key("id").Number(entry.id).Key("published").Bool(entry.published);
    TimeJson(json, "created", entry.created);
    TimeJson(json, "modified", entry.modified);
    json.Key("content_sha256");
    if (entry.contentSha256) {
        json.String(FromUtf8(ContentSha256Hex(entry)));
    } else {
        json.Null();
    }
    json.Key("content_matches")
        .Bool(entry.contentMatches)
        .Key("fields_match")
        .Bool(entry.fieldsMatch)
        .Key("name")
        .String(entry.user)
        .Key("action")
        .String(entry.action)
        .Key("size");
    // The size is widened to int64 for the JSON writer and written as null when there is no
    // content, which is distinct from a size of 0.
    if (entry.contentSize) {
        json.Number(static_cast<std::int64_t>(*entry.contentSize));
    } else {
        json.Null();
    }
    json.Key("verified").Bool(entry.Passed()).EndObject();
}

void WriteReadAsJson(JsonWriter& json, const std::string& readAs) {
    if (!readAs.empty()) {
        json.Key("read_as").String(FromUtf8(readAs));
    }
}

void WriteEntryCsvHeader(CsvWriter& csv) {
    for (const char* column : kEntryColumns) {
        csv.Value(column);
    }
}

void WriteEntryCsv(CsvWriter& csv, const EntryInfo& entry) {
    csv.Number(entry.id).Bool(entry.published);
    // Each time fills two columns. The first is the ISO value, written unguarded and left empty
    // when the stored text is not a time. The second is the stored text, guarded as text because
    // it comes from the file.
    csv.Value(IsoUtc(entry.created).value_or("")).Text(entry.created);
    csv.Value(IsoUtc(entry.modified).value_or("")).Text(entry.modified);
    csv.Text(entry.user).Text(entry.action);
    // Unlike JSON, CSV has no null, so a missing size is an empty field.
    csv.Value(entry.contentSize ? std::to_string(*entry.contentSize) : "");
    csv.Value(ContentSha256Hex(entry))
        .Bool(entry.contentMatches)
        .Bool(entry.fieldsMatch)
        .Bool(entry.Passed());
}

void WriteNoEntryCsv(CsvWriter& csv) {
    // One empty field per column, thirteen in all, keeps a row with no entry as wide as the
    // header.
    for (std::size_t i = 0; i < std::size(kEntryColumns); ++i) {
        csv.Value("");
    }
}

}  // namespace Norvak::cli
