#include "Printable.h"

#include <norvak/Text.h>

#include <cstdio>

namespace Norvak::cli {
namespace {

// Characters that change how the text around them is shown without being
// seen themselves.
constexpr bool IsInvisible(wchar_t c) {
    return c == 0x061c || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

}  // namespace

std::string Printable(std::wstring_view text) {
    std::wstring shown;
    for (wchar_t c : text) {
        const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
        if (control || IsInvisible(c)) {
            wchar_t escape[8];
            std::swprintf(escape, 8, control ? L"\\x%02x" : L"\\u%04x", static_cast<unsigned>(c));
            shown += escape;
        } else {
            shown += c;
        }
    }
    return ToUtf8(shown);
}

}  // namespace Norvak::cli
