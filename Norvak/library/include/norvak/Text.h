#pragma once

#include <norvak/Export.h>

#include <string>
#include <string_view>

// The library takes and gives texts as std::wstring (UTF-32 on Linux);
// files, terminals and SQLite want UTF-8. These are the conversions the
// library itself uses, so that a name converted here is the name it opens.
namespace Norvak {

/// `text` as UTF-8; a code point UTF-8 cannot encode (a lone surrogate, a
/// value above U+10FFFF) becomes U+FFFD. Throws std::bad_alloc; any thread
/// may call it.
[[nodiscard]] NORVAK_EXPORT std::string ToUtf8(std::wstring_view text);

/// `text` read as UTF-8; a malformed sequence becomes U+FFFD. Throws
/// std::bad_alloc; any thread may call it.
[[nodiscard]] NORVAK_EXPORT std::wstring FromUtf8(std::string_view text);

/// True when `text` is well-formed UTF-8, so FromUtf8 replaces nothing.
/// Throws nothing; any thread may call it.
[[nodiscard]] NORVAK_EXPORT bool IsUtf8(std::string_view text);

}  // namespace Norvak
