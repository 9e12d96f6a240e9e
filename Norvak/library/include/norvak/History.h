#pragma once

#include <norvak/Keys.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Norvak {

/// One entry of a record file as it is stored, with both of its digests
/// recomputed. Read by Record::History (Record.h) and SurveyFile
/// (FileSurvey.h). A plain value: copy it and read it on any thread.
struct EntryInfo {
    std::int64_t id = 0;     ///< The entry's id; ids grow with every new entry.
    bool published = false;  ///< A published version (true) or the working copy.
    /// When the entry was made: UTC as "%Y-%m-%d %H:%M:%S" when the library
    /// wrote it, but kept exactly as stored whatever it holds.
    std::wstring created;
    std::wstring modified;  ///< When its content last changed, stored as `created` is.
    std::wstring user;      ///< Who made the last change, as stored.
    std::wstring action;    ///< What the last change was ("Modified" by default).
    /// The content's size in bytes; none when no content was ever saved in
    /// the entry.
    std::optional<std::uint64_t> contentSize;
    /// The content's SHA-256; none when no content was ever saved in the
    /// entry.
    std::optional<std::array<unsigned char, kDigestSize>> contentSha256;
    /// The content digest as stored (any length a tampered file gives it).
    std::vector<unsigned char> storedContentDigest;
    /// The field digest as stored (any length a tampered file gives it).
    std::vector<unsigned char> storedFieldDigest;
    /// Whether the stored content digest matches the recomputed one. An
    /// entry with no content passes.
    bool contentMatches = false;
    /// Whether the stored field digest matches the one recomputed over the
    /// published flag, the times, the user and the action.
    bool fieldsMatch = false;

    /// True when both stored digests match. Throws nothing.
    [[nodiscard]] bool Passed() const { return contentMatches && fieldsMatch; }
};

}  // namespace Norvak
