#pragma once

#include <norvak/Keys.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Norvak {

// A small statement of what a file held at one moment, kept outside the
// file (printed, mailed, committed elsewhere), so that a file later rolled
// back to an older copy, truncated, or with rows replaced by older ones is
// caught: nothing inside the file can tell it.
struct Anchor {
    enum class Kind {
        AuditLog,  // every event of an audit log
        Record,    // the published versions of a record file
    };
    Kind kind = Kind::AuditLog;
    // The largest id covered: the last event, or the last published version
    // (0 when there was none).
    std::int64_t lastId = 0;
    // SHA-256 over each covered row in id order: its id as 8 bytes
    // little-endian, then its stored digest (an event's digest; a version's
    // content digest, then its field digest), each as 32 bytes (a stored
    // digest of another length is cut or padded with zeros).
    std::array<unsigned char, kDigestSize> digest{};
    // When it was taken: UTC, ISO 8601 ("2026-12-14T16:50:00Z").
    std::string time;

    // The anchor as a few lines of text; Parse reads them back.
    std::string ToText() const;
    // Nothing when `text` is not an anchor's text.
    static std::optional<Anchor> Parse(std::string_view text);
};

// The anchor of the audit log at `path` now, read under the database key.
// Throws Norvak::Exception as ReviewAuditLog (AuditReview.h).
Anchor AnchorAuditLog(const std::wstring& path);

// The anchor of the published versions of the record file at `path` now.
// Throws Norvak::Exception as Record::History (Record.h).
Anchor AnchorRecord(const std::wstring& path);

// What a file holds now, against an anchor taken of it earlier.
struct AnchorCheck {
    bool extends = false;  // everything the anchor covered is still there, unchanged
    std::int64_t lastIdNow = 0;
    // Why it does not extend the anchor, in words; empty when it does.
    std::string finding;
};

// Checks that the file at `path`, of the anchor's kind, still holds every
// row the anchor covered, unchanged: later rows may have been added.
// Throws Norvak::Exception as AnchorAuditLog and AnchorRecord.
AnchorCheck CheckAnchor(const Anchor& anchor, const std::wstring& path);

}  // namespace Norvak
