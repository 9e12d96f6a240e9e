#pragma once

#include <norvak/AuditReview.h>
#include <norvak/Export.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak {

/// What the cross-check of a record file against the audit log found.
enum class CrossVerdict {
    Ok,             ///< The file holds every published version the log expects; seals agree.
    Rollback,       ///< The file holds fewer published versions than the log expects.
    Missing,        ///< The log has events about this path and no file is there.
    SealsDisagree,  ///< A seal without its event, or a "Sealed version" event without its seal.
    Undecidable,    ///< The log cannot say what the file should hold; `reason` says why.
};

/// The verdict as one lower-case word ("ok", "rollback", "missing",
/// "seals-disagree", "undecidable"), for tables and machine-read output.
/// Static text; throws nothing.
NORVAK_EXPORT const char* CrossVerdictName(CrossVerdict verdict) noexcept;

/// One published version whose seals and "Sealed version" events differ in
/// number: `seals` more than `events` is a seal without its event, fewer is
/// an event without its seal.
struct SealDisagreement {
    std::int64_t version = 0;  ///< The published version's entry id.
    std::size_t seals = 0;     ///< The seals of it the file holds.
    std::size_t events = 0;    ///< The log's events sealing it since the file was made.
};

/// The cross-check of one path. A plain value: copy it and read it on any
/// thread.
struct RecordCrossCheck {
    std::wstring path;  ///< The record file as given, or the path the log names.
    CrossVerdict verdict = CrossVerdict::Ok;  ///< What the cross-check found.
    /// The log's "Published record in" events about the path since the last
    /// event that created or imported it (0 when undecidable).
    std::int64_t expected = 0;
    /// The published versions the file holds (0 when it is missing or
    /// cannot be read).
    std::int64_t held = 0;
    std::vector<SealDisagreement> seals;  ///< Versions whose seals and events differ.
    /// In words: what was found, or why it cannot be decided; empty when Ok.
    std::string reason;
};

/// The cross-check of a set of record files against an audit log.
struct NORVAK_EXPORT CrossCheckReview {
    /// The files given, in their order, then the paths the log names that
    /// are gone, by path.
    std::vector<RecordCrossCheck> records;

    /// True when any record's verdict is Rollback, Missing or
    /// SealsDisagree; Undecidable is never a finding. Throws nothing.
    [[nodiscard]] bool HasFindings() const;
};

/// Checks the record files at `files` against the reviewed audit log `log`
/// (ReviewAuditLog), reading only the events whose digest matches. For each
/// file, the events about its path (exactly as given; the library logs the
/// path each operation was given) since the last one that created or
/// imported it give the published versions it should hold, against those
/// it holds (Record::History): fewer is Rollback. Its seals (Record::Seals)
/// and the "Sealed version" events since then must agree in number, per
/// version; after an import only an event without its seal counts, since
/// the imported seals were logged under the source's path.
///
/// Undecidable, never a finding: a file no event created or imported at
/// that path (a copy, which logs no event, a file made under another log, or
/// one logged by a relative path); a path holding words the event texts
/// separate their fields with (" to ", " and file "), or named as a possible
/// target by an event those words make ambiguous; a file the database key
/// does not open or that cannot be read.
///
/// Then every absolute path the log's events name that is not among `files`
/// and where nothing is (not even a link) is listed as Missing, with the
/// versions it should hold, when it lies under one of `scope` (folders,
/// compared as text: give them as the files are given), or always when
/// `scope` is empty. A relative path in an event cannot be tied to a file
/// for sure and is never listed as missing.
///
/// Opens the files read-only and writes nothing. Needs the database key
/// (Keys.h). Any thread may call it. Throws std::bad_alloc only: a file that
/// cannot be read is Undecidable.
[[nodiscard]] NORVAK_EXPORT CrossCheckReview
CrossCheckRecords(const AuditLogReview& log, const std::vector<std::wstring>& files,
                  const std::vector<std::wstring>& scope);

}  // namespace Norvak
