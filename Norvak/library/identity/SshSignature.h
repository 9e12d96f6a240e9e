#pragma once

#include <string>
#include <string_view>

#include "identity/Signer.h"
#include "identity/encoding/Wire.h"
#include "identity/keys/PublicKey.h"

// Signatures in OpenSSH's SSHSIG format (PROTOCOL.sshsig), the ones
// ssh-keygen -Y sign writes and ssh-keygen -Y verify checks. The key signs
// not the message but a statement of the namespace and the message's
// digest, so a signature made for one purpose (a namespace) is never taken
// for another. Verification holds no state and may run in any number of
// threads; signing is as thread-safe as the signer (Signer.h).
namespace Norvak::identity {

// The armour label of a signature.
constexpr std::string_view kSignatureLabel = "SSH SIGNATURE";

// The armoured signature of `message` by `signer` in namespace `space`,
// with a SHA-512 digest, byte for byte as ssh-keygen -Y sign writes it for
// the same key (Ed25519 signatures are deterministic). Precondition:
// `space` is not empty (throws std::invalid_argument). Throws what the
// signer throws.
std::string SignMessage(Signer& signer, std::string_view space, ByteView message);

// Checks that `armoured` is a valid SSHSIG signature of `message` in
// namespace `space` and returns the key that made it; whether that key is
// trusted for anything is for the caller to ask (AllowedSigners.h).
// Digests SHA-512 and SHA-256 are taken. Throws Error(kBadSignature) when
// the signature is for another namespace or does not verify,
// Error(kMalformed) when it is not a well-formed SSHSIG (armour, version 1,
// fields, nothing left over), Error(kUnsupported) for another key type or
// digest.
PublicKey VerifyMessage(std::string_view armoured, std::string_view space, ByteView message);

// As VerifyMessage, for the binary signature inside the armour.
PublicKey VerifyBlob(ByteView blob, std::string_view space, ByteView message);

}  // namespace Norvak::identity
