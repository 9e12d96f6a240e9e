#pragma once

#include <norvak/Export.h>

#include <norvak/Keys.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Norvak {

/// A small statement of what a file held at one moment, kept outside the
/// file (printed, mailed, committed elsewhere), so that a file later rolled
/// back to an older copy, truncated, or with rows replaced by older ones is
/// caught: nothing inside the file can tell it. A plain value.
struct NORVAK_EXPORT Anchor {
    /// What kind of file an anchor covers.
    enum class Kind {
        AuditLog,  ///< Every event of an audit log.
        Record,    ///< The published versions of a record file.
    };
    Kind kind = Kind::AuditLog;  ///< What the anchor covers.
    /// The largest id covered: the last event, or the last published version
    /// (0 when there was none).
    std::int64_t lastId = 0;
    /// SHA-256 over each covered row in id order: its id as 8 bytes
    /// little-endian, then its stored digest (an event's digest; a version's
    /// content digest, then its field digest), each as 32 bytes (a stored
    /// digest of another length is cut or padded with zeros).
    std::array<unsigned char, kDigestSize> digest{};
    /// When it was taken: UTC, ISO 8601 ("2026-12-14T16:50:00Z").
    std::string time;

    /// The anchor as five lines of text, each ending in "\n":
    ///
    ///     norvak-anchor 1
    ///     kind audit-log            (or: kind record)
    ///     last-id 42
    ///     sha256 <64 lower-case hex digits>
    ///     time 2026-12-14T16:50:00Z
    ///
    /// Parse reads them back. Throws std::bad_alloc; any thread may call it.
    [[nodiscard]] std::string ToText() const;
    /// Nothing when `text` is not an anchor's text. Strict, as the text comes
    /// from outside: the header line first, then each other line exactly once
    /// (in any order), one space after its word, nothing else on any line, no
    /// other or blank line; the last line may lack its "\n" and "\r\n" is
    /// taken for "\n". The id is plain decimal digits that fit (no sign, no
    /// leading zero), the digest lower-case hex, the time of the shape above.
    /// Throws std::bad_alloc; any thread may call it.
    [[nodiscard]] static std::optional<Anchor> Parse(std::string_view text);
};

/// The anchor of the audit log at `path` now, read under the database key,
/// with the time taken from the system clock. Writes nothing. Any thread may
/// call it. Throws Norvak::Exception as ReviewAuditLog (AuditReview.h):
/// 1700, 1705, 1707, 1710; and std::bad_alloc.
[[nodiscard]] NORVAK_EXPORT Anchor AnchorAuditLog(const std::wstring& path);

/// AnchorAuditLog with `path` taken byte for byte when it is UTF-8. One that
/// is not is refused with Norvak::Exception 1700 before any file is opened,
/// since read with replacement characters it would name another file.
/// Otherwise as AnchorAuditLog. A template only so that an argument that
/// converts as well to std::wstring (a wide literal such as L"x") keeps
/// choosing the std::wstring overload; the library holds its one
/// instantiation.
template <typename = void>
[[nodiscard]] NORVAK_EXPORT Anchor AnchorAuditLog(const std::filesystem::path& path);

/// The anchor of the published versions of the record file at `path` now
/// (the working copy is left out: it changes with every save). Writes
/// nothing. Any thread may call it. Throws Norvak::Exception as
/// Record::History (Record.h): 1500, 1505, 1507, 1510; and
/// std::bad_alloc.
[[nodiscard]] NORVAK_EXPORT Anchor AnchorRecord(const std::wstring& path);

/// AnchorRecord with `path` taken as AnchorAuditLog's std::filesystem::path
/// overload takes it; one that is not UTF-8 is refused with
/// Norvak::Exception 1500. Otherwise as AnchorRecord.
template <typename = void>
[[nodiscard]] NORVAK_EXPORT Anchor AnchorRecord(const std::filesystem::path& path);

/// What a file holds now, against an anchor taken of it earlier.
struct AnchorCheck {
    bool extends = false;        ///< Everything the anchor covered is still there, unchanged.
    std::int64_t lastIdNow = 0;  ///< The largest id of a covered kind of row the file holds now.
    /// Why it does not extend the anchor, in words; empty when it does.
    std::string finding;
};

/// Checks that the file at `path` still holds every row the anchor covered,
/// unchanged: its running digest over the rows with ids up to `lastId` is the
/// anchor's and the row with id `lastId` is there. Later rows may have been
/// added. The finding tells a file whose last covered id is now below the
/// anchor's ("rolled back or truncated: ...") from one whose rows up to it
/// differ ("rows up to N differ from the anchored ones ...").
///
/// The anchor's kind says how the file is read: a file of the other kind is
/// not read as one, and fails as the reader fails (an audit log anchor on a
/// record file throws 1710, a record anchor on an audit log 1510); a caller
/// that expects one kind checks `anchor.kind` before calling. A record file
/// that an import of an export replaced has dropped all but its newest
/// published version, and so no longer extends an anchor taken before.
/// Needs the database key (Keys.h); writes nothing. Any thread may call it.
/// Throws Norvak::Exception as AnchorAuditLog (1700, 1705, 1707, 1710) for
/// an audit log anchor and as AnchorRecord (1500, 1505, 1507, 1510) for a
/// record anchor; and std::bad_alloc.
[[nodiscard]] NORVAK_EXPORT AnchorCheck CheckAnchor(const Anchor& anchor, const std::wstring& path);

/// CheckAnchor with `path` taken as AnchorAuditLog's std::filesystem::path
/// overload takes it; one that is not UTF-8 is refused with the code the
/// anchor's kind opens with (1700 for an audit log, 1500 for a record file)
/// before any file is opened. Otherwise as CheckAnchor.
template <typename = void>
[[nodiscard]] NORVAK_EXPORT AnchorCheck CheckAnchor(const Anchor& anchor,
                                                    const std::filesystem::path& path);

}  // namespace Norvak
