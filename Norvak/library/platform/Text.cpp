/*
 * Converts between wide texts holding one code point per wchar_t and UTF-8 or UTF-16LE bytes.
 * Sanitized turns lone surrogates and values above U+10FFFF into U+FFFD before encoding.
 * DecodeUtf8 checks each UTF-8 sequence while decoding, consuming a whole malformed sequence as
 * one replaced character; FromUtf8 and IsUtf8 both walk the text with it.
 */
#include "platform/Text.h"

#include <algorithm>
#include <optional>

namespace Norvak::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

char32_t Sanitized(wchar_t unit) {
    auto c = static_cast<char32_t>(unit);
    // Surrogates U+D800 to U+DFFF and values above U+10FFFF have no UTF-8 or UTF-16 form.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return kReplacement;
    }
    return c;
}

// Decodes the sequence at `text[i]` and moves `i` past it. Nothing for a
// malformed sequence (a stray continuation byte, a truncated, overlong,
// surrogate or out-of-range one), which then counts as one character.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& i) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t c;
    char32_t minimum;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    std::size_t taken = 1;
    // Stops at the text's end or at the first byte that is not a continuation, which then starts
    // the next sequence.
    while (taken < length && i + taken < text.size() &&
           (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
        // For C3 A9, the lead gives 0x03, and 0x03 << 6 | 0x29 makes U+00E9.
        c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
        ++taken;
    }
    i += taken;
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, and gives nullopt with
    // `i` moved past both bytes.
    if (taken < length || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    return c;
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    // One byte per code point is the least the result can need.
    out.reserve(text.size());
    for (wchar_t unit : text) {
        char32_t c = Sanitized(unit);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::optional<char32_t> c = DecodeUtf8(text, i);
        out += static_cast<wchar_t>(c.value_or(kReplacement));
    }
    return out;
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!DecodeUtf8(text, i)) {
            return false;
        }
    }
    return true;
}

bool IsEncodable(std::wstring_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](wchar_t unit) { return Sanitized(unit) == static_cast<char32_t>(unit); });
}

std::string ToUtf16Le(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&out](char32_t unit) {
        out += static_cast<char>(unit & 0xFF);
        // Low byte first, as little-endian needs.
        out += static_cast<char>(unit >> 8);
    };
    for (wchar_t unit : text) {
        char32_t c = Sanitized(unit);
        if (c < 0x10000) {
            put(c);
        } else {
            // U+1F600 becomes 0xF600 after the subtraction, then D83D from its top ten bits and
            // DE00 from its low ten.
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        }
    }
    return out;
}

}  // namespace Norvak::platform
