/*
 * Reads an Ed25519 private key in the openssh-key-v1 format. ReadFile gets the file's bytes under
 * the key-file rules and FromText removes the armour with the label below; both end in FromBlob.
 * FromBlob parses the outer structure, classifies its encryption with EncryptionOf and, for an
 * encrypted key, has Decrypt derive an AES key and counter from the passphrase and decrypt the
 * private part in place. It then checks the check numbers, the field lengths, the padding and that
 * all copies of the public key agree with the seed. Sign rebuilds a signer from the stored seed on
 * each call.
 */
#include "identity/keys/PrivateKey.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/xed25519.h>

#include <algorithm>

#include "identity/Error.h"
#include "identity/encoding/Armour.h"
#include "identity/keys/BcryptPbkdf.h"
#include "identity/keys/KeyFile.h"

namespace Norvak::identity {
namespace {

// The magic includes its terminating NUL, so the length 15 is given explicitly; a view built from
// the literal alone would stop at the NUL and hold only 14 bytes.
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kArmourLabel = "OPENSSH PRIVATE KEY";
constexpr std::size_t kSeedSize = 32;

[[noreturn]] void Malformed(const std::string& what) {
    throw Error(Failure::kMalformed, "the private key " + what);
}

// How the private part is encrypted, as the key file names it.
struct Encryption {
    // When false, the private part is read as it stands and Decrypt is never called.
    bool encrypted;
    // The unit that the sealed part's length and its padding are measured in: 8 when unencrypted,
    // the AES block (16) for aes256-ctr.
    std::size_t blockSize;
};

// An unencrypted key must name the key derivation "none" with empty options. The cipher is checked
// before the key derivation, so an unsupported cipher is the error reported even when the
// derivation is unsupported too.
Encryption EncryptionOf(std::string_view cipher, std::string_view kdf, ByteView kdfOptions) {
    if (cipher == "none") {
        if (kdf != "none" || !kdfOptions.empty()) {
            Malformed("is not encrypted but names a key derivation");
        }
        return {false, 8};
    }
    if (cipher != "aes256-ctr") {
        throw Error(Failure::kUnsupported, "the private key is encrypted with " +
                                               std::string(cipher) +
                                               ", which is not supported; only aes256-ctr is");
    }
    if (kdf != "bcrypt") {
        throw Error(Failure::kUnsupported, "the private key's key derivation " + std::string(kdf) +
                                               " is not supported; only bcrypt is");
    }
    return {true, CryptoPP::AES::BLOCKSIZE};
}

// Decrypts `data` in place with aes256-ctr under the key and counter that
// bcrypt_pbkdf derives from the passphrase with `kdfOptions` (string salt,
// uint32 rounds).
void Decrypt(ByteView kdfOptions, const PassphraseSource& passphrase,
             CryptoPP::SecByteBlock& data) {
    WireReader options(kdfOptions, "private key's bcrypt options");
    const ByteView salt = options.String();
    const std::uint32_t rounds = options.Uint32();
    options.ExpectEnd();
    // The rounds are bounded before the passphrase is asked for, so a hostile file neither prompts
    // nor keeps the derivation busy.
    if (salt.empty() || rounds == 0 || rounds > kLargestKeyRounds) {
        Malformed("has bcrypt options out of range (salt empty, or rounds 0 or above " +
                  std::to_string(kLargestKeyRounds) + ")");
    }
    const CryptoPP::SecByteBlock phrase = passphrase();
    // An empty passphrase is refused here as a wrong passphrase; passed on, BcryptPbkdf would
    // throw std::invalid_argument instead.
    if (phrase.empty()) {
        throw Error(Failure::kWrongPassphrase,
                    "the private key is encrypted: a passphrase is needed");
    }
    constexpr std::size_t kKeySize = 32;
    // 48 bytes in one derivation: the first 32 are the AES-256 key, the next 16 the initial
    // counter.
    CryptoPP::SecByteBlock keyAndCounter(kKeySize + CryptoPP::AES::BLOCKSIZE);
    BcryptPbkdf(phrase, salt, rounds, keyAndCounter);
    CryptoPP::CTR_Mode<CryptoPP::AES>::Decryption cipher(keyAndCounter, kKeySize,
                                                         keyAndCounter + kKeySize);
    cipher.ProcessData(data, data, data.size());
}

}  // namespace

PrivateKey PrivateKey::ReadFile(const std::string& path, const PassphraseSource& passphrase) {
    return FromText(ReadKeyFile(path), passphrase);
}

PrivateKey PrivateKey::FromText(ByteView text, const PassphraseSource& passphrase) {
    return FromBlob(
        Dearmour({reinterpret_cast<const char*>(text.data()), text.size()}, kArmourLabel),
        passphrase);
}

PrivateKey PrivateKey::FromBlob(ByteView blob, const PassphraseSource& passphrase) {
    WireReader reader(blob, "private key");
    // The remaining size is tested first, so that Fixed is never asked for more bytes than the
    // blob holds.
    if (reader.remaining() < kMagic.size() ||
        !std::equal(kMagic.begin(), kMagic.end(), reader.Fixed(kMagic.size()).begin())) {
        Malformed("is not in the openssh-key-v1 format");
    }
    const std::string_view cipher = reader.Text();
    const std::string_view kdf = reader.Text();
    const ByteView kdfOptions = reader.String();
    const std::uint32_t keys = reader.Uint32();
    if (keys != 1) {
        throw Error(Failure::kUnsupported, "the private key file holds " + std::to_string(keys) +
                                               " keys; only files of one key are supported");
    }
    const PublicKey outer = PublicKey::FromBlob(reader.String());
    const ByteView sealed = reader.String();
    reader.ExpectEnd();
    // Called only after the whole outer structure has been read and ExpectEnd has passed, so a cut
    // or overlong file is reported as malformed before any cipher is judged.
    const Encryption encryption = EncryptionOf(cipher, kdf, kdfOptions);
    // For example, a 160-byte part passes for both block sizes, while 150 bytes fails both.
    if (sealed.size() % encryption.blockSize != 0) {
        Malformed("has a private part that is not a whole number of cipher blocks");
    }

    // The private part is copied into memory that is wiped when it goes, and decryption works on
    // the copy, so the caller's blob is left unchanged.
    CryptoPP::SecByteBlock plain(sealed.data(), sealed.size());
    if (encryption.encrypted) {
        Decrypt(kdfOptions, passphrase, plain);
    }
    WireReader inner(plain, "private key's private part");
    const std::uint32_t check = inner.Uint32();
    // The two check numbers are written equal. A wrong key decrypts them into different values, so
    // for an encrypted key a mismatch means a wrong passphrase; for an unencrypted one, a damaged
    // file.
    if (inner.Uint32() != check) {
        if (encryption.encrypted) {
            throw Error(Failure::kWrongPassphrase,
                        "the passphrase does not open the private key (wrong passphrase)");
        }
        Malformed("has check numbers that differ");
    }
    RequireEd25519(inner.Text());
    const ByteView publicBytes = inner.String();
    // The secret field is 64 bytes: the 32-byte seed, then the 32-byte public key again.
    const ByteView secret = inner.String();
    const std::string_view comment = inner.Text();
    const ByteView padding = inner.Rest();
    if (publicBytes.size() != PublicKey::kSize || secret.size() != kSeedSize + PublicKey::kSize) {
        Malformed("has key fields of the wrong length");
    }
    // With 16-byte blocks, 0 to 15 padding bytes are accepted.
    if (padding.size() >= encryption.blockSize) {
        Malformed("has more padding than a cipher block");
    }
    for (std::size_t i = 0; i < padding.size(); ++i) {
        // Padding byte i must be i + 1, so a part padded with three bytes ends in 1, 2, 3.
        if (padding[i] != static_cast<unsigned char>(i + 1)) {
            Malformed("has padding other than 1, 2, 3, ...");
        }
    }
    // The public key is held three times: outside, inside and after the
    // seed; and the seed must give it.
    const CryptoPP::SecByteBlock seed(secret.data(), kSeedSize);
    // The public key is derived from the seed alone, so a seed that does not belong to the stored
    // key is caught.
    const CryptoPP::ed25519Signer fromSeed(seed.data());
    const unsigned char* derived =
        static_cast<const CryptoPP::ed25519PrivateKey&>(fromSeed.GetPrivateKey())
            .GetPublicKeyBytePtr();
    const ByteView held(outer.key());
    if (!std::equal(held.begin(), held.end(), publicBytes.begin()) ||
        !std::equal(held.begin(), held.end(), secret.begin() + kSeedSize) ||
        !std::equal(held.begin(), held.end(), derived)) {
        Malformed("does not match its public key");
    }
    // Only the seed is kept; the 64-byte secret field is not stored.
    return PrivateKey(seed, outer, std::string(comment));
}

Bytes PrivateKey::Sign(ByteView message) const {
    // A signer is built per call from the public key and the seed. Ed25519 signing is
    // deterministic, so no random source is needed.
    const CryptoPP::ed25519Signer signer(public_.key().data(), seed_);
    unsigned char signature[PublicKey::kSignatureSize];
    signer.SignMessage(CryptoPP::NullRNG(), message.data(), message.size(), signature);
    return SignatureBlob(signature);
}

}  // namespace Norvak::identity
