#pragma once

#include <array>
#include <string>
#include <string_view>

#include "identity/encoding/Wire.h"

// An Ed25519 public key in OpenSSH's forms: the wire blob (string
// "ssh-ed25519", string key), the one-line text of .pub files and
// authorized lists ("ssh-ed25519 AAAA... comment"), and its fingerprint.
namespace Norvak::identity {

// The one key type taken.
constexpr std::string_view kEd25519 = "ssh-ed25519";

// Throws Error(kUnsupported) unless `type` is "ssh-ed25519": for a
// security-key type ("sk-..."), saying that security-key types are not
// supported; for any other, naming it.
void RequireEd25519(std::string_view type);

// A PublicKey is a value: it does not change once made, and any number of
// threads may use one at once.
class PublicKey {
  public:
    static constexpr std::size_t kSize = 32;
    static constexpr std::size_t kSignatureSize = 64;

    explicit PublicKey(const std::array<unsigned char, kSize>& key) : key_(key) {}

    // The key in the wire blob `blob`. Throws Error(kMalformed) when the
    // blob is not one, Error(kUnsupported) (RequireEd25519) for another
    // type.
    static PublicKey FromBlob(ByteView blob);

    // The key in a public key line, "TYPE BASE64 [COMMENT]", white space
    // around it and between its fields accepted. The type named in the
    // text must be the one in the blob. Throws as FromBlob.
    static PublicKey FromLine(std::string_view line);

    // The key in the .pub file at `path`: its first line that is not
    // blank or a '#' comment. Read as an untrusted file (no link, no pipe,
    // at most 64 KiB). Throws Error(kSystem) when it cannot be read,
    // Error(kKeyFileRefused) when it is not a regular file or too large,
    // otherwise as FromLine.
    static PublicKey ReadFile(const std::string& path);

    const std::array<unsigned char, kSize>& key() const { return key_; }

    // The wire blob.
    Bytes Blob() const;
    // "ssh-ed25519 BASE64", as the first two fields of a .pub line.
    std::string Line() const;
    // "SHA256:" and the unpadded base64 of the blob's SHA-256, as
    // ssh-keygen -l prints it.
    std::string Fingerprint() const;

    // True when `signature`, an SSH signature blob (string "ssh-ed25519",
    // string of 64 bytes), is this key's signature of `message`; false
    // when it is well-formed and does not verify. Throws Error(kMalformed)
    // or Error(kUnsupported) for a blob that is not an Ed25519 signature.
    bool Verify(ByteView message, ByteView signature) const;

    friend bool operator==(const PublicKey&, const PublicKey&) = default;

  private:
    std::array<unsigned char, kSize> key_;
};

// The SSH signature blob of the Ed25519 `signature` (64 bytes).
Bytes SignatureBlob(ByteView signature);

}  // namespace Norvak::identity
