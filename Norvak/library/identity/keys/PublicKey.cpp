/*
 * Converts Ed25519 public keys between OpenSSH's forms. FromLine splits a line into fields, checks
 * the named type, decodes the base64 blob and requires the blob's own type to match before handing
 * it to FromBlob. ReadFile applies FromLine to the first content line of a .pub file. FromBlob and
 * Verify both unpack their input through Ed25519Field. Blob is the base that Line and Fingerprint
 * are built on.
 */
#include "identity/keys/PublicKey.h"

#include <algorithm>
#include <cstring>

#include <cryptopp/sha.h>
#include <cryptopp/xed25519.h>

#include "identity/Error.h"
#include "identity/TextFile.h"
#include "identity/encoding/Base64.h"

namespace Norvak::identity {
namespace {

constexpr std::size_t kLargestPublicKeyFile = 64 * 1024;
constexpr std::string_view kBlank = " \t\r\n";

// The next field of `text` separated by blanks; `text` moves past it.
std::string_view NextField(std::string_view& text) {
    // A find that fails returns npos; the min clamps it to the size, so an all-blank rest yields
    // an empty field. For example, "  ab c" gives start 2, end 4, the field "ab", and leaves " c".
    const std::size_t start = std::min(text.find_first_not_of(kBlank), text.size());
    const std::size_t end = std::min(text.find_first_of(kBlank, start), text.size());
    const std::string_view field = text.substr(start, end - start);
    text.remove_prefix(end);
    return field;
}

}  // namespace

void RequireEd25519(std::string_view type) {
    if (type == kEd25519) {
        return;
    }
    const std::string name(type);
    // The "sk-" prefix gets its own message, so that a security-key type is named as such.
    if (type.starts_with("sk-")) {
        throw Error(Failure::kUnsupported,
                    "the key type " + name +
                        " is a security-key type; security-key types are not supported");
    }
    throw Error(Failure::kUnsupported,
                "the key type " + name + " is not supported; only ssh-ed25519 keys are");
}

namespace {

// The bytes of `blob`, a `what` of type ssh-ed25519 (string type, string
// bytes), which must be `size` bytes long.
ByteView Ed25519Field(ByteView blob, const char* what, std::size_t size) {
    // The same layout is shared by the public key blob and the signature blob; only `what` and
    // `size` differ.
    WireReader reader(blob, what);
    RequireEd25519(reader.Text());
    const ByteView bytes = reader.String();
    // Trailing bytes are refused before the length is checked, so both faults are reported as
    // malformed.
    reader.ExpectEnd();
    if (bytes.size() != size) {
        throw Error(Failure::kMalformed, std::string("the ssh-ed25519 ") + what + " is not " +
                                             std::to_string(size) + " bytes long");
    }
    return bytes;
}

}  // namespace

PublicKey PublicKey::FromBlob(ByteView blob) {
    const ByteView key = Ed25519Field(blob, "public key", kSize);
    std::array<unsigned char, kSize> bytes;
    std::copy(key.begin(), key.end(), bytes.begin());
    return PublicKey(bytes);
}

PublicKey PublicKey::FromLine(std::string_view line) {
    // Only the first two fields are read; a comment after the base64 is ignored.
    const std::string_view type = NextField(line);
    if (type.empty()) {
        throw Error(Failure::kMalformed, "the public key line is empty");
    }
    RequireEd25519(type);
    const CryptoPP::SecByteBlock blob = DecodeBase64(NextField(line), "public key");
    WireReader reader(blob, "public key");
    // The type named in the line has already passed RequireEd25519. A blob of another type is
    // therefore reported as a mismatch here, before FromBlob would report it as unsupported.
    if (reader.Text() != type) {
        throw Error(Failure::kMalformed,
                    "the public key line names another type than its key holds");
    }
    return FromBlob(blob);
}

PublicKey PublicKey::ReadFile(const std::string& path) {
    const std::string text = ReadTextFile(path, kLargestPublicKeyFile, "public key file");
    const std::vector<ContentLine> lines = ContentLines(text);
    if (lines.empty()) {
        throw Error(Failure::kMalformed, "the public key file " + path + " holds no key");
    }
    // Only the first content line is used; any later ones are ignored.
    return FromLine(lines.front().text);
}

Bytes PublicKey::Blob() const {
    return WireWriter().String(kEd25519).String(ByteView(key_)).Take();
}

std::string PublicKey::Line() const {
    return std::string(kEd25519) + " " + EncodeBase64(Blob());
}

std::string PublicKey::Fingerprint() const {
    const Bytes blob = Blob();
    unsigned char digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(digest, blob.data(), blob.size());
    // The 32-byte digest gives 43 base64 characters once the padding is left off.
    return "SHA256:" + EncodeBase64(digest, false);
}

bool PublicKey::Verify(ByteView message, ByteView signature) const {
    // A signature blob that is not well-formed throws here rather than returning false.
    const ByteView bytes = Ed25519Field(signature, "signature", kSignatureSize);
    const CryptoPP::ed25519Verifier verifier(key_.data());
    return verifier.VerifyMessage(message.data(), message.size(), bytes.data(), bytes.size());
}

// The signature's length is not checked here; Sign passes its 64-byte buffer.
Bytes SignatureBlob(ByteView signature) {
    return WireWriter().String(kEd25519).String(signature).Take();
}

}  // namespace Norvak::identity
