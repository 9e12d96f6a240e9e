#pragma once

#include <string>
#include <string_view>

// How the tool shows a text it did not write itself (a name, a field read
// from a file, a line of content) on a terminal or in a page: as it is,
// except for what could hide, fake or rewrite what is around it.
namespace Norvak::cli {

// Whether a TAB is shown as it is (the lines of a diff) or escaped (a field
// of a tab-separated line, which it would split).
enum class Tabs { Escaped, Kept };

// Whether the code point `c` is one of kHiddenCharacters (HiddenCharacters.h,
// made from the Unicode data): control and format characters, default
// ignorable code points, bidirectional controls, white space but U+0020,
// and the few letters and symbols that print as a blank. Throws nothing.
bool IsHidden(char32_t c);

// `text` as UTF-8 with these escaped, so that what is shown reads as one
// text, and two texts that differ never look alike:
//   `\`                                       as `\\`
//   a hidden character below U+0080           as `\xNN` (`\x1B`, `\x7F`)
//   any other hidden character                as `\uNNNN` (`\u00AD`, `\u202E`),
//                                              beyond U+FFFF as `\UNNNNNNNN`
//   a value that is no Unicode scalar value   likewise (`\uD800`, `\U00110000`)
// Hex digits are upper case; a TAB stays a TAB with Tabs::Kept. Throws
// std::bad_alloc; any thread may call it.
std::string Printable(std::wstring_view text, Tabs tabs = Tabs::Escaped);

// Printable for the bytes `bytes`, read as UTF-8: a byte that is not part of
// well-formed UTF-8 (a name from the file system need not be) shows as `\xNN`
// (`\xFF`), which no character from 80 to FF shows as. Throws std::bad_alloc;
// any thread may call it.
std::string Printable(std::string_view bytes, Tabs tabs = Tabs::Escaped);

// A name for JSON and CSV, which keep exact values: `bytes` themselves when
// they are UTF-8; otherwise, as no exact text exists, as Printable shows them.
// Throws std::bad_alloc; any thread may call it.
std::string ExactOrPrintable(std::string_view bytes);

}  // namespace Norvak::cli
