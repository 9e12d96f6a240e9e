#include "formats/Printable.h"

#include <norvak/Text.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "formats/HiddenCharacters.h"

namespace Norvak::cli {
namespace {

bool IsScalarValue(char32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Appends `value` written by the printf format `form` (ASCII) to `shown`.
void AppendEscape(std::wstring& shown, const char* form, std::uint32_t value) {
    char escape[16];
    const int length = std::snprintf(escape, sizeof escape, form, value);
    shown.append(escape, escape + length);
}

// Appends `c` to `shown` as Printable shows it.
void Show(std::wstring& shown, char32_t c, Tabs tabs) {
    if (c == '\\') {
        shown += L"\\\\";
    } else if ((c == '\t' && tabs == Tabs::Kept) || (!IsHidden(c) && IsScalarValue(c))) {
        shown += static_cast<wchar_t>(c);
    } else {
        AppendEscape(shown, c < 0x80 ? "\\x%02X" : c <= 0xFFFF ? "\\u%04X" : "\\U%08X", c);
    }
}

// How many bytes the UTF-8 sequence that `lead` starts claims to hold; 1
// for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

}  // namespace

bool IsHidden(char32_t c) {
    const auto* after = std::upper_bound(
        std::begin(kHiddenCharacters), std::end(kHiddenCharacters), c,
        [](char32_t point, const CodePointRange& range) { return point < range.first; });
    return after != std::begin(kHiddenCharacters) && c <= std::prev(after)->last;
}

std::string Printable(std::wstring_view text, Tabs tabs) {
    std::wstring shown;
    shown.reserve(text.size());
    for (wchar_t c : text) {
        Show(shown, static_cast<char32_t>(c), tabs);
    }
    return ToUtf8(shown);
}

std::string Printable(std::string_view bytes, Tabs tabs) {
    if (IsUtf8(bytes)) {
        return Printable(FromUtf8(bytes), tabs);
    }
    // Taken one sequence at a time: a well-formed one as its character, any
    // other byte as itself.
    std::wstring shown;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::string_view sequence = bytes.substr(at, SequenceLength(lead));
        if (lead >= 0x80 && (sequence.size() == 1 || !IsUtf8(sequence))) {
            AppendEscape(shown, "\\x%02X", lead);
            ++at;
        } else {
            Show(shown, static_cast<char32_t>(FromUtf8(sequence).front()), tabs);
            at += sequence.size();
        }
    }
    return ToUtf8(shown);
}

std::string ExactOrPrintable(std::string_view bytes) {
    return IsUtf8(bytes) ? std::string(bytes) : Printable(bytes);
}

}  // namespace Norvak::cli
