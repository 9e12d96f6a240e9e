#pragma once

#include <string>
#include <string_view>

// Conversions between the library's wide texts (UTF-32 in std::wstring) and
// the encodings the outside world wants. A code point that cannot be encoded
// (a lone surrogate, a value above U+10FFFF) becomes U+FFFD in every
// conversion, so what is digested is always what is stored.
namespace Norvak::platform {

// UTF-8, for SQLite texts, file names and keys.
std::string ToUtf8(std::wstring_view text);

// From UTF-8; malformed sequences become U+FFFD.
std::wstring FromUtf8(std::string_view text);

// True when `text` is well-formed UTF-8: FromUtf8 then replaces nothing, and
// two different such texts never read as the same wide text.
bool IsUtf8(std::string_view text);

// True when every code point of `text` has a UTF-8 form (none is a lone
// surrogate or above U+10FFFF): ToUtf8 then replaces nothing.
bool IsEncodable(std::wstring_view text);

// UTF-16LE bytes (surrogate pairs above U+FFFF), for digests.
std::string ToUtf16Le(std::wstring_view text);

}  // namespace Norvak::platform
