#pragma once

namespace Norvak::cli {

// Characters that change how the text around them is shown without being
// seen themselves (bidirectional overrides and isolates, zero-width ones,
// line and paragraph separators): a tampered name could otherwise read as
// another, or turn a line around. Output escapes them.
constexpr bool IsInvisible(char32_t c) {
    return c == 0x061c || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

}  // namespace Norvak::cli
