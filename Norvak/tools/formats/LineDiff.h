#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Norvak::cli {

// How much work a diff may take: beyond these it is not computed.
struct DiffLimits {
    std::size_t largestBytes = 10 * 1024 * 1024;  // of each text
    std::size_t mostLines = 20000;                // of each text
    std::size_t mostEdits = 2000;                 // lines deleted plus lines inserted
};

// The unified diff of the texts `before` and `after`, split into lines at LF:
// the header lines "--- beforeName" and "+++ afterName" (names as given),
// then hunks with 3 lines of context, each line shown as Printable shows it
// with its TABs kept (a CR, an escape sequence, a backslash escaped), a last
// line without LF marked "\ No newline at end of file". Empty when the texts
// are equal; nullopt when either text or the number of changed lines passes
// `limits`, so that memory and time stay bounded. Any thread may call it;
// throws only std::bad_alloc.
std::optional<std::string> UnifiedDiff(std::string_view before, std::string_view after,
                                       std::string_view beforeName, std::string_view afterName,
                                       const DiffLimits& limits = {});

}  // namespace Norvak::cli
