/*
 * Renders seals and seal reviews three ways: as lines for people, as members and objects through
 * JsonWriter, and as cells through CsvWriter. Stored times go through IsoUtc, and JSON and CSV
 * write the stored text beside the ISO form, so a time IsoUtc rejects still appears. Review output
 * counts verdicts with IsSealFinding and by comparing them with Valid.
 */
#include "formats/SealFields.h"

#include <norvak/Text.h>

#include <algorithm>

#include "formats/IsoTime.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

void TimeJson(JsonWriter& json, const std::wstring& stored) {
    json.Key("time");
    // IsoUtc yields ASCII, so FromUtf8 turns it back into the wide text that String takes. A
    // rejected time gives null here, while "time_stored" below always holds the text as stored.
    if (const std::optional<std::string> iso = IsoUtc(stored)) {
        json.String(FromUtf8(*iso));
    } else {
        json.Null();
    }
    json.Key("time_stored").String(stored);
}

std::string Plural(std::size_t count, const char* one, const char* many) {
    // Plural(1, "seal", "seals") gives "1 seal", while a count of 0 or 2 takes the plural form.
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string SealWords(const SealInfo& seal) {
    return Printable(seal.meaning) + " by " + Printable(seal.principal) + ", " +
           Printable(seal.time) + " UTC, reason: " + Printable(seal.reason);
}

std::string SealVerdictWords(const SealCheck& check) {
    std::string words = SealVerdictName(check.verdict);
    // A seal not checked says so in its name alone.
    if (check.verdict != SealVerdict::Valid && check.verdict != SealVerdict::NotChecked &&
        !check.detail.empty()) {
        words += " (" + Printable(check.detail) + ")";
    }
    // A verdict that IsSealFinding accepts gets the prefix "FINDING ".
    return IsSealFinding(check.verdict) ? "FINDING " + words : words;
}

void PrintSealList(std::ostream& out, const std::vector<SealInfo>& seals) {
    out << "seal\tversion\ttime\tmeaning\tprincipal\tkey\treason\n";
    for (const SealInfo& seal : seals) {
        // Text fields go through Printable with TABs escaped, so no field can add a column. The
        // two ids are numbers and need no escaping.
        out << seal.id << '\t' << seal.entryId << '\t' << Printable(seal.time) << '\t'
            << Printable(seal.meaning) << '\t' << Printable(seal.principal) << '\t'
            << Printable(seal.fingerprint) << '\t' << Printable(seal.reason) << '\n';
    }
}

void PrintSealReview(std::ostream& out, const std::string& file, const SealReview& review) {
    if (!review.read) {
        out << Printable(file) << ": seals not read (a file from elsewhere: only a record file "
            << "under the database key has its seals read)\n";
    }
    for (const SealCheck& check : review.seals) {
        out << "seal " << check.seal.id << " on version " << check.seal.entryId << ": "
            << SealWords(check.seal) << ": " << SealVerdictWords(check) << '\n';
    }
    for (const std::int64_t id : review.unsealed) {
        out << "version " << id << ": "
            << (review.required ? "FINDING no valid seal of the required meaning" : "no seal")
            << '\n';
    }
    const auto valid =
        std::count_if(review.seals.begin(), review.seals.end(),
                      [](const SealCheck& c) { return c.verdict == SealVerdict::Valid; });
    const auto broken = std::count_if(review.seals.begin(), review.seals.end(),
                                      [](const SealCheck& c) { return IsSealFinding(c.verdict); });
    out << Printable(file) << ": " << Plural(review.seals.size(), "seal", "seals");
    // The valid count is printed only when a trust list was given; without one, the summary says
    // the seals were not checked.
    if (review.trusted) {
        out << ", " << valid << " valid";
    } else {
        out << " not checked against a trust list (--trust)";
    }
    out << ", " << broken << " with findings; "
        << Plural(review.unsealed.size(), "published version", "published versions")
        << (review.required ? " without the required seal" : " unsealed") << '\n';
}

void WriteSealJson(JsonWriter& json, const SealInfo& seal, const SealCheck* check) {
    // Opens and closes its own object, so it can stand as an array element or as a member value
    // after Key.
    json.BeginObject().Key("id").Number(seal.id).Key("version").Number(seal.entryId);
    json.Key("meaning").String(seal.meaning).Key("reason").String(seal.reason);
    json.Key("principal")
        .String(seal.principal)
        .Key("fingerprint")
        .String(FromUtf8(seal.fingerprint));
    TimeJson(json, seal.time);
    if (check != nullptr) {
        json.Key("verdict")
            .String(FromUtf8(SealVerdictName(check->verdict)))
            .Key("finding")
            .Bool(IsSealFinding(check->verdict))
            .Key("detail")
            .String(FromUtf8(check->detail));
    }
    json.EndObject();
}

void WriteSealReviewJson(JsonWriter& json, const SealReview& review) {
    // Starts with Key, so the caller must already have an object open; these members are written
    // into it.
    json.Key("seals").BeginArray();
    for (const SealCheck& check : review.seals) {
        WriteSealJson(json, check.seal, &check);
    }
    json.EndArray().Key("unsealed").BeginArray();
    for (const std::int64_t id : review.unsealed) {
        json.Number(id);
    }
    json.EndArray().Key("seal_findings").Number(static_cast<std::int64_t>(review.Findings()));
    // "seals_read" appears only when it is false, so an absent member means the seals were read.
    if (!review.read) {
        json.Key("seals_read").Bool(false);
    }
}

void WriteSealCsvHeader(CsvWriter& csv) {
    // These eight names follow the order of the cells that WriteSealCsv writes for each row.
    for (const char* column : {"seal", "version", "time", "time_stored", "meaning", "principal",
                               "fingerprint", "reason"}) {
        csv.Value(column);
    }
}

void WriteSealCsv(CsvWriter& csv, const SealInfo& seal) {
    // The time cell is empty when the stored text is not a valid time. The stored text follows in
    // its own cell either way.
    csv.Number(seal.id).Number(seal.entryId).Value(IsoUtc(seal.time).value_or("")).Text(seal.time);
    csv.Text(seal.meaning).Text(seal.principal).Text(seal.fingerprint).Text(seal.reason);
}

std::string SealsCell(const SealReview& review, std::int64_t id) {
    std::string cell;
    for (const SealCheck& check : review.seals) {
        if (check.seal.entryId == id) {
            // Texts go through ToUtf8, not Printable. Seals 4 and 7 on one version give "#4 …:
            // NAME; #7 …: NAME", with each seal after the first joined by "; ".
            cell += (cell.empty() ? "#" : "; #") + std::to_string(check.seal.id) + " " +
                    ToUtf8(check.seal.meaning) + " by " + ToUtf8(check.seal.principal) + " at " +
                    ToUtf8(check.seal.time) + ": " + SealVerdictName(check.verdict);
        }
    }
    if (std::find(review.unsealed.begin(), review.unsealed.end(), id) != review.unsealed.end()) {
        // "unsealed" follows any seals after "; ", or stands alone when the version has no seals.
        cell += (cell.empty() ? "" : "; ") + std::string("unsealed");
    }
    return cell;
}

}  // namespace Norvak::cli
