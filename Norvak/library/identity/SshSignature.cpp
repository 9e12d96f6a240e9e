/*
 * Builds and checks SSHSIG signatures. Both directions go through SignedData, which writes the raw
 * magic followed by the namespace, reserved field, digest name and the message's digest.
 * SignMessage signs that with SHA-512 and an empty reserved field, then wraps the signature, the
 * key's blob and the same fields in an armoured envelope. VerifyBlob reads the envelope back field
 * by field and rebuilds SignedData from what it carries, so the key verifies exactly the statement
 * that was signed.
 */
#include "identity/SshSignature.h"

#include <algorithm>
#include <stdexcept>

#include <cryptopp/sha.h>

#include "identity/Error.h"
#include "identity/encoding/Armour.h"

namespace Norvak::identity {
namespace {

constexpr std::string_view kMagic = "SSHSIG";
constexpr std::uint32_t kVersion = 1;
constexpr std::string_view kSha512 = "sha512";
constexpr std::string_view kSha256 = "sha256";

// The digest of `message` by the algorithm named `hash`.
Bytes Digest(std::string_view hash, ByteView message) {
    if (hash == kSha512) {
        Bytes digest(CryptoPP::SHA512::DIGESTSIZE);
        CryptoPP::SHA512().CalculateDigest(digest.data(), message.data(), message.size());
        return digest;
    }
    if (hash == kSha256) {
        Bytes digest(CryptoPP::SHA256::DIGESTSIZE);
        CryptoPP::SHA256().CalculateDigest(digest.data(), message.data(), message.size());
        return digest;
    }
    // VerifyBlob reaches this with a name taken from the signature, so an unknown digest ends here
    // as kUnsupported before any key check.
    throw Error(Failure::kUnsupported,
                "the signature's digest " + std::string(hash) + " is not supported");
}

// What the key signs: the magic, the namespace, the reserved field, the
// digest's name and the message's digest.
Bytes SignedData(std::string_view space, ByteView reserved, std::string_view hash,
                 ByteView message) {
    // The magic goes in raw, without a length before it, unlike every field after it.
    return WireWriter()
        .Raw(ViewOf(kMagic))
        .String(space)
        .String(reserved)
        .String(hash)
        .String(ByteView(Digest(hash, message)))
        .Take();
}

}  // namespace

std::string SignMessage(Signer& signer, std::string_view space, ByteView message) {
    if (space.empty()) {
        throw std::invalid_argument("a signature's namespace may not be empty");
    }
    const Bytes signature = signer.Sign(SignedData(space, {}, kSha512, message));
    const Bytes blob = WireWriter()
                           .Raw(ViewOf(kMagic))
                           .Uint32(kVersion)
                           .String(ByteView(signer.publicKey().Blob()))
                           .String(space)
                           .String(ByteView())
                           .String(kSha512)
                           .String(ByteView(signature))
                           .Take();
    return Armour(kSignatureLabel, blob);
}

PublicKey VerifyMessage(std::string_view armoured, std::string_view space, ByteView message) {
    return VerifyBlob(Dearmour(armoured, kSignatureLabel), space, message);
}

PublicKey VerifyBlob(ByteView blob, std::string_view space, ByteView message) {
    WireReader reader(blob, "signature");
    // The length test comes first, so a blob shorter than the magic gets this message rather than
    // the reader's generic truncation error.
    if (reader.remaining() < kMagic.size() ||
        !std::ranges::equal(reader.Fixed(kMagic.size()), ViewOf(kMagic))) {
        throw Error(Failure::kMalformed, "the signature is not an SSHSIG signature");
    }
    const std::uint32_t version = reader.Uint32();
    if (version != kVersion) {
        throw Error(Failure::kUnsupported,
                    "the signature's version " + std::to_string(version) + " is not supported");
    }
    const PublicKey key = PublicKey::FromBlob(reader.String());
    const std::string_view signedSpace = reader.Text();
    const ByteView reserved = reader.String();
    const std::string_view hash = reader.Text();
    const ByteView signature = reader.String();
    reader.ExpectEnd();
    // The namespace is compared before the key verifies, so a signature made for another purpose
    // is refused with a message naming both namespaces.
    if (signedSpace != space) {
        throw Error(Failure::kBadSignature, "the signature was made for the namespace \"" +
                                                std::string(signedSpace) + "\", not \"" +
                                                std::string(space) + "\"");
    }
    // The reserved field and digest name are the ones the signature carries, so they are checked
    // as they were signed.
    if (!key.Verify(SignedData(space, reserved, hash, message), signature)) {
        throw Error(Failure::kBadSignature,
                    "the signature does not verify: the message or the signature was changed");
    }
    return key;
}

}  // namespace Norvak::identity
