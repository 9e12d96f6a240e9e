#pragma once

#include <string>
#include <string_view>

namespace Norvak::cli {

// `text` as UTF-8 for a terminal or a page: control characters, which a
// tampered file could use to rewrite the screen or split a line, show as
// \xNN; characters that reorder or hide text (bidirectional overrides and
// isolates, zero-width ones, line and paragraph separators), which could
// make one name read as another or turn a line around, as \uNNNN; code
// points UTF-8 cannot encode as U+FFFD.
std::string Printable(std::wstring_view text);

}  // namespace Norvak::cli
