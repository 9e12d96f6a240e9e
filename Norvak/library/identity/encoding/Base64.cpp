/*
 * Converts between bytes and base64. Encoding packs three bytes into a 24-bit group and emits one
 * character per 6 bits, count+1 characters for a group of count bytes. Decoding maps characters
 * back through a table built at compile time from the same alphabet, rebuilds full groups as it
 * goes, and handles the 2- or 3-character tail after the loop.
 */
#include "identity/encoding/Base64.h"

#include <array>

#include "identity/Error.h"

namespace Norvak::identity {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// No alphabet index exceeds 63, so this value never collides with a real one. '=' maps to it as
// well, so padding anywhere but the end fails.
constexpr unsigned char kNotInAlphabet = 0xff;

constexpr std::array<unsigned char, 256> DecodingTable() {
    std::array<unsigned char, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
    return table;
}

constexpr std::array<unsigned char, 256> kDecoding = DecodingTable();

}  // namespace

std::string EncodeBase64(ByteView data, bool padded) {
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, data.size() - i);
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (count > 1) {
            group |= std::uint32_t{data[i + 1]} << 8;
        }
        if (count > 2) {
            group |= data[i + 2];
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // For the single byte 0x4d the group is 0x4d0000, giving indices 19 and 16 ("TQ"),
            // then "==" when padded.
            if (k <= count) {
                text += kAlphabet[(group >> (18 - 6 * k)) & 0x3f];
            } else if (padded) {
                text += '=';
            }
        }
    }
    return text;
}

CryptoPP::SecByteBlock DecodeBase64(std::string_view text, const char* what) {
    const auto malformed = [what] {
        return Error(Failure::kMalformed, std::string("the ") + what + " is not valid base64");
    };
    if (text.size() % 4 != 0) {
        throw malformed();
    }
    std::size_t padding = 0;
    // At most two '=' are removed. Since the length is a multiple of 4, the tail left is 0, 2 or 3
    // characters, never 1.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    CryptoPP::SecByteBlock bytes(text.size() / 4 * 3 - padding);
    std::size_t out = 0;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const unsigned char value = kDecoding[static_cast<unsigned char>(text[i])];
        if (value == kNotInAlphabet) {
            throw malformed();
        }
        group = (group << 6) | value;
        if (i % 4 == 3) {
            bytes[out++] = static_cast<unsigned char>(group >> 16);
            bytes[out++] = static_cast<unsigned char>(group >> 8);
            bytes[out++] = static_cast<unsigned char>(group);
            group = 0;
        }
    }
    // The last group of 2 or 3 characters before the padding.
    const std::size_t tail = (text.size() - padding) % 4;
    if (tail == 2) {
        // For "TQ" the group is 19<<6|16 = 0x4d0; its top 8 of 12 bits, taken by >>4, give 0x4d.
        bytes[out++] = static_cast<unsigned char>(group >> 4);
    } else if (tail == 3) {
        bytes[out++] = static_cast<unsigned char>(group >> 10);
        bytes[out++] = static_cast<unsigned char>(group >> 2);
    }
    return bytes;
}

}  // namespace Norvak::identity
