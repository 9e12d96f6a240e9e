/*
 * Wraps bytes in OpenSSH's BEGIN/END text armour and takes it off again. Armour base64-encodes the
 * data and cuts it into 70-character lines. Dearmour trims surrounding white space, checks the
 * BEGIN line, joins the body lines up to the matching END line into one buffer, and hands that
 * buffer to DecodeBase64, which rejects anything that is not base64.
 */
#include "identity/encoding/Armour.h"

#include <cstring>

#include "identity/Error.h"
#include "identity/encoding/Base64.h"

namespace Norvak::identity {
namespace {

constexpr std::size_t kLineLength = 70;
constexpr std::string_view kSpace = " \t\r\n";

std::string Marker(std::string_view edge, std::string_view label) {
    return "-----" + std::string(edge) + " " + std::string(label) + "-----";
}

// The next line of `text` from `offset` (without its "\n" and a "\r"
// before it); `offset` moves past it.
std::string_view NextLine(std::string_view text, std::size_t& offset) {
    const std::size_t end = std::min(text.find('\n', offset), text.size());
    std::string_view line = text.substr(offset, end - offset);
    offset = end == text.size() ? end : end + 1;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

std::string Armour(std::string_view label, ByteView data) {
    const std::string body = EncodeBase64(data);
    std::string text = Marker("BEGIN", label) + "\n";
    // 100 bytes give 136 base64 characters: a line of 70 and one of 66. Empty data gives only the
    // two markers.
    for (std::size_t i = 0; i < body.size(); i += kLineLength) {
        text.append(body, i, kLineLength).append("\n");
    }
    return text + Marker("END", label) + "\n";
}

CryptoPP::SecByteBlock Dearmour(std::string_view text, std::string_view label) {
    const std::string what = "armoured " + std::string(label);
    const auto malformed = [&what](const char* problem) {
        return Error(Failure::kMalformed, "the " + what + " " + problem);
    };
    const std::size_t first = text.find_first_not_of(kSpace);
    const std::size_t last = text.find_last_not_of(kSpace);
    if (first == std::string_view::npos) {
        throw malformed("is empty");
    }
    text = text.substr(first, last + 1 - first);
    std::size_t offset = 0;
    if (NextLine(text, offset) != Marker("BEGIN", label)) {
        throw malformed("does not start with its BEGIN line");
    }
    // The body's characters, gathered where they are wiped when done.
    CryptoPP::SecByteBlock body(text.size());
    std::size_t size = 0;
    const std::string end = Marker("END", label);
    for (;;) {
        // Checked before reading because NextLine at the end of the text returns an empty line and
        // leaves the offset where it is; without this the loop would never end.
        if (offset == text.size()) {
            throw malformed("has no END line");
        }
        const std::string_view line = NextLine(text, offset);
        if (line == end) {
            break;
        }
        // The body lines together are never longer than the trimmed text, so the buffer sized to
        // it always has room.
        std::memcpy(body.data() + size, line.data(), line.size());
        size += line.size();
    }
    // Since the text was trimmed, anything left after the END line is text, not white space.
    if (offset != text.size()) {
        throw malformed("has text after its END line");
    }
    return DecodeBase64({reinterpret_cast<const char*>(body.data()), size}, what.c_str());
}

}  // namespace Norvak::identity
