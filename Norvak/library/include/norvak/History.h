#pragma once

#include <norvak/Keys.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Norvak {

// One entry of a record file as it is stored, with both of its digests
// recomputed. Read by Record::History (Record.h) and SurveyFile
// (FileSurvey.h).
struct EntryInfo {
    std::int64_t id = 0;
    bool published = false;
    // The stored texts: UTC times as "%Y-%m-%d %H:%M:%S" when the library
    // wrote them, but kept exactly as stored whatever they hold.
    std::wstring created;
    std::wstring modified;
    std::wstring user;
    std::wstring action;
    // The content's size in bytes and SHA-256; none when no content was
    // ever saved in the entry.
    std::optional<std::uint64_t> contentSize;
    std::optional<std::array<unsigned char, kDigestSize>> contentSha256;
    // The digests as stored (any length a tampered file gives them).
    std::vector<unsigned char> storedContentDigest;
    std::vector<unsigned char> storedFieldDigest;
    // Whether the stored digests match the recomputed ones. An entry with no
    // content passes the content check.
    bool contentMatches = false;
    bool fieldsMatch = false;

    /// True when both stored digests match. Throws nothing.
    [[nodiscard]] bool Passed() const { return contentMatches && fieldsMatch; }
};

}  // namespace Norvak
