/*
 * Turns each byte into two lowercase hex digits, high half first, so 0x3c becomes "3c".
 */
#include "identity/encoding/Hex.h"

namespace Norvak::identity {

std::string EncodeHex(ByteView data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (unsigned char byte : data) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

}  // namespace Norvak::identity
