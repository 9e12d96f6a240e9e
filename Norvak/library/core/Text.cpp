/*
 * Exposes the platform layer's UTF-8 and wide-text conversions and its UTF-8 check as public
 * library functions.
 */
#include <norvak/Text.h>

#include "platform/Text.h"

namespace Norvak {

std::string ToUtf8(std::wstring_view text) {
    return platform::ToUtf8(text);
}

std::wstring FromUtf8(std::string_view text) {
    return platform::FromUtf8(text);
}

bool IsUtf8(std::string_view text) {
    return platform::IsUtf8(text);
}

}  // namespace Norvak
