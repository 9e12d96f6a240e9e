#include <cryptopp/sha.h>
#include <norvak/Anchor.h>
#include <norvak/AuditReview.h>
#include <norvak/Record.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>
#include <vector>

#include "core/Timestamp.h"
#include "identity/encoding/Hex.h"

namespace Norvak {
namespace {

constexpr std::string_view kHeader = "norvak-anchor 1";

// The words ToText writes after the header, one line each.
constexpr std::string_view kKindKey = "kind";
constexpr std::string_view kLastIdKey = "last-id";
constexpr std::string_view kDigestKey = "sha256";
constexpr std::string_view kTimeKey = "time";

constexpr std::string_view kAuditLogWord = "audit-log";
constexpr std::string_view kRecordWord = "record";

// One row an anchor covers: its id and its stored digests, in order.
struct CoveredRow {
    std::int64_t id;
    std::vector<std::vector<unsigned char>> digests;
};

// The rows of the file at `path` that an anchor of `kind` covers, by id.
// The readers hand rows over by id; they are sorted again all the same, as
// the running digest depends on the order.
std::vector<CoveredRow> ReadCoveredRows(Anchor::Kind kind, const std::wstring& path) {
    std::vector<CoveredRow> rows;
    if (kind == Anchor::Kind::AuditLog) {
        for (AuditEventInfo& event : ReviewAuditLog(path).events) {
            rows.push_back({event.id, {std::move(event.storedDigest)}});
        }
    } else {
        Record record;
        record.Path = path;
        // Only published versions: the working copy changes with every save.
        for (EntryInfo& entry : record.History()) {
            if (entry.published) {
                rows.push_back(
                    {entry.id,
                     {std::move(entry.storedContentDigest), std::move(entry.storedFieldDigest)}});
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CoveredRow& a, const CoveredRow& b) { return a.id < b.id; });
    return rows;
}

// The running digest over the rows with ids up to `lastId`: each id as 8
// little-endian bytes, then each stored digest cut or padded to 32 bytes.
std::array<unsigned char, kDigestSize> RunningDigest(const std::vector<CoveredRow>& rows,
                                                     std::int64_t lastId) {
    CryptoPP::SHA256 hash;
    for (const CoveredRow& row : rows) {
        if (row.id > lastId) {
            break;
        }
        auto value = static_cast<std::uint64_t>(row.id);
        unsigned char id[8];
        for (unsigned char& byte : id) {
            byte = static_cast<unsigned char>(value);
            value >>= 8;
        }
        hash.Update(id, sizeof id);
        for (const std::vector<unsigned char>& stored : row.digests) {
            std::array<unsigned char, kDigestSize> fixed{};
            std::copy_n(stored.begin(), std::min(stored.size(), fixed.size()), fixed.begin());
            hash.Update(fixed.data(), fixed.size());
        }
    }
    std::array<unsigned char, kDigestSize> digest{};
    hash.Final(digest.data());
    return digest;
}

// The largest id among `rows`, or 0: never below 0, which an anchor's text
// cannot hold, even when a tampered file has rows with ids below 1 (they are
// covered all the same).
std::int64_t LastId(const std::vector<CoveredRow>& rows) {
    return rows.empty() ? 0 : std::max<std::int64_t>(0, rows.back().id);
}

// The time an anchor is taken, as its text holds it. A time Parse would
// not read back (Timestamp.h) fails with the opening step of the file's
// reading, before it is read.
std::string AnchorTime(Anchor::Kind kind) {
    const platform::UtcTime now = kind == Anchor::Kind::AuditLog
                                      ? StorableNowAt<step::kReviewOpen>()
                                      : StorableNowAt<step::kHistoryOpen>();
    return now.Format("%Y-%m-%dT%H:%M:%SZ");
}

Anchor Take(Anchor::Kind kind, const std::wstring& path) {
    const std::string time = AnchorTime(kind);
    const std::vector<CoveredRow> rows = ReadCoveredRows(kind, path);
    Anchor anchor;
    anchor.kind = kind;
    anchor.lastId = LastId(rows);
    anchor.digest = RunningDigest(rows, anchor.lastId);
    anchor.time = time;
    return anchor;
}

// Parsing: every piece is checked in full, as the text comes from outside.

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::int64_t> ParseId(std::string_view text) {
    // Digits only: no sign, no spaces, no leading zero but in "0".
    if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit) ||
        (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::array<unsigned char, kDigestSize>> ParseDigest(std::string_view text) {
    if (text.size() != 2 * kDigestSize) {
        return std::nullopt;
    }
    const auto nibble = [](char c) -> int {
        if (IsDigit(c)) {
            return c - '0';
        }
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::array<unsigned char, kDigestSize> digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return digest;
}

// "YYYY-MM-DDTHH:MM:SSZ" with each field in its range (a leap second allowed).
bool IsTime(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i]) {
            return false;
        }
    }
    const auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const int month = field(5), day = field(8), hour = field(11), minute = field(14),
              second = field(17);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 60;
}

}  // namespace

std::string Anchor::ToText() const {
    std::string text(kHeader);
    text += '\n';
    text += std::string(kKindKey) + ' ' +
            std::string(kind == Kind::AuditLog ? kAuditLogWord : kRecordWord) + '\n';
    text += std::string(kLastIdKey) + ' ' + std::to_string(lastId) + '\n';
    text += std::string(kDigestKey) + ' ' + identity::EncodeHex(digest) + '\n';
    text += std::string(kTimeKey) + ' ' + time + '\n';
    return text;
}

std::optional<Anchor> Anchor::Parse(std::string_view text) {
    // Lines end in "\n"; the last one may lack it. A mailer's "\r\n" is
    // taken too. Nothing else is: no blank lines, no spaces around words.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (lines.empty() || lines[0] != kHeader) {
        return std::nullopt;
    }
    std::map<std::string_view, std::string_view> values;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t space = lines[i].find(' ');
        if (space == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = lines[i].substr(0, space);
        if (key != kKindKey && key != kLastIdKey && key != kDigestKey && key != kTimeKey) {
            return std::nullopt;
        }
        if (!values.emplace(key, lines[i].substr(space + 1)).second) {
            return std::nullopt;
        }
    }
    if (values.size() != 4) {
        return std::nullopt;
    }
    Anchor anchor;
    const std::string_view kind = values[kKindKey];
    if (kind == kAuditLogWord) {
        anchor.kind = Kind::AuditLog;
    } else if (kind == kRecordWord) {
        anchor.kind = Kind::Record;
    } else {
        return std::nullopt;
    }
    const std::optional<std::int64_t> lastId = ParseId(values[kLastIdKey]);
    const auto digest = ParseDigest(values[kDigestKey]);
    if (!lastId || !digest || !IsTime(values[kTimeKey])) {
        return std::nullopt;
    }
    anchor.lastId = *lastId;
    anchor.digest = *digest;
    anchor.time = values[kTimeKey];
    return anchor;
}

Anchor AnchorAuditLog(const std::wstring& path) {
    return Take(Anchor::Kind::AuditLog, path);
}

Anchor AnchorRecord(const std::wstring& path) {
    return Take(Anchor::Kind::Record, path);
}

AnchorCheck CheckAnchor(const Anchor& anchor, const std::wstring& path) {
    const std::vector<CoveredRow> rows = ReadCoveredRows(anchor.kind, path);
    AnchorCheck check;
    check.lastIdNow = LastId(rows);
    const bool lastRowThere =
        anchor.lastId == 0 || std::any_of(rows.begin(), rows.end(), [&](const CoveredRow& row) {
            return row.id == anchor.lastId;
        });
    check.extends = lastRowThere && RunningDigest(rows, anchor.lastId) == anchor.digest;
    const std::string covered = std::to_string(anchor.lastId);
    if (check.extends) {
        return check;
    }
    if (check.lastIdNow < anchor.lastId) {
        check.finding = "rolled back or truncated: the last id is now " +
                        std::to_string(check.lastIdNow) + ", the anchor covers up to " + covered;
    } else {
        check.finding = "rows up to " + covered +
                        " differ from the anchored ones (altered, deleted or replaced by older "
                        "copies)";
    }
    return check;
}

}  // namespace Norvak
