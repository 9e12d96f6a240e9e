#pragma once

#include <functional>
#include <string>

#include <cryptopp/secblock.h>

#include "identity/encoding/Wire.h"
#include "identity/keys/PublicKey.h"

// An Ed25519 private key read from OpenSSH's own private key format,
// "openssh-key-v1", as ssh-keygen -t ed25519 writes it: unencrypted, or
// encrypted with aes256-ctr under a key that bcrypt_pbkdf derives from a
// passphrase.
namespace Norvak::identity {

// Gives the passphrase of an encrypted key; called at most once, and only
// for an encrypted key. It may throw to abandon the reading (its exception
// passes through). The passphrase is wiped once used.
using PassphraseSource = std::function<CryptoPP::SecByteBlock()>;

// The most bcrypt rounds a key file may ask for: ssh-keygen writes 16 by
// default, which take about 0.12 s here; 4096 take half a minute, and a
// hostile file asking for 2^32 would keep the reader busy for months.
constexpr std::uint32_t kLargestKeyRounds = 4096;

// Once read, a key does not change: any number of threads may sign with
// it at once. The private part lives in memory wiped when the key (or a
// copy) goes.
class PrivateKey {
  public:
    // The key in the private key file at `path`, read under the key file's
    // rules (KeyFile.h). Throws what ReadKeyFile and FromText throw.
    static PrivateKey ReadFile(const std::string& path, const PassphraseSource& passphrase);

    // The key in `text`, the armoured file ("-----BEGIN OPENSSH PRIVATE
    // KEY-----"). Throws what Dearmour and FromBlob throw.
    static PrivateKey FromText(ByteView text, const PassphraseSource& passphrase);

    // The key in the binary "openssh-key-v1" structure `blob`. Throws
    // Error(kUnsupported) for a cipher other than "none" and "aes256-ctr",
    // a key derivation other than "bcrypt", a file of several keys and a
    // key type other than ssh-ed25519 (a security-key type with a message
    // saying so); Error(kWrongPassphrase) when the passphrase given (or an
    // empty one) does not open an encrypted key; Error(kMalformed) for
    // anything not well-formed: fields cut short or left over, bcrypt
    // rounds above kLargestKeyRounds, check numbers that differ in an
    // unencrypted key, padding other than 1, 2, 3, ..., a public key that
    // the private part does not match.
    static PrivateKey FromBlob(ByteView blob, const PassphraseSource& passphrase);

    const PublicKey& publicKey() const { return public_; }
    const std::string& comment() const { return comment_; }

    // This key's SSH signature blob (string "ssh-ed25519", string of 64
    // bytes) of `message`. Safe to call from several threads at once.
    Bytes Sign(ByteView message) const;

  private:
    PrivateKey(const CryptoPP::SecByteBlock& seed, const PublicKey& key, std::string comment)
        : seed_(seed), public_(key), comment_(std::move(comment)) {}

    CryptoPP::SecByteBlock seed_;  // the 32-byte secret the key is made from
    PublicKey public_;
    std::string comment_;
};

}  // namespace Norvak::identity
