#pragma once

#include <string>
#include <string_view>

#include <cryptopp/secblock.h>

#include "identity/encoding/Wire.h"

// Base64 (RFC 4648, section 4) as OpenSSH writes it in key lines, key files
// and signatures. Both functions hold no state and may run in any number
// of threads.
namespace Norvak::identity {

// `data` in base64, padded with '=' to a multiple of 4 characters unless
// `padded` is false (then without the '=', as fingerprints are written).
std::string EncodeBase64(ByteView data, bool padded = true);

// The bytes that the padded base64 `text` encodes. Any character outside
// the alphabet (white space included), a length that is not a multiple of
// 4, or '=' anywhere but in the last two places throws Error(kMalformed)
// naming `what`. The result is held in memory that is wiped when it goes,
// as the text may be a private key.
CryptoPP::SecByteBlock DecodeBase64(std::string_view text, const char* what);

}  // namespace Norvak::identity
