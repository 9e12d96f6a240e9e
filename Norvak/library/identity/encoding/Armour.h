#pragma once

#include <string>
#include <string_view>

#include <cryptopp/secblock.h>

#include "identity/encoding/Wire.h"

// The text armour OpenSSH puts around private keys and signatures:
//
//   -----BEGIN <label>-----
//   base64 in lines of 70 characters
//   -----END <label>-----
//
// Both functions hold no state and may run in any number of threads.
namespace Norvak::identity {

// `data` armoured under `label` ("SSH SIGNATURE"), every line ending in
// "\n", exactly as ssh-keygen writes it.
std::string Armour(std::string_view label, ByteView data);

// The bytes armoured in `text` under `label`. White space before the BEGIN
// line and after the END line, and a "\r" before each line end, are
// accepted; anything else that is not the armour (another label, a missing
// END line, a character outside base64 in the body) throws
// Error(kMalformed). The result is held in memory wiped when it goes, as
// the text may be a private key.
CryptoPP::SecByteBlock Dearmour(std::string_view text, std::string_view label);

}  // namespace Norvak::identity
