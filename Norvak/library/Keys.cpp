/*
 * Holds the database key, which is the key prefix followed by the application key part, and
 * computes the SHA-256 digests that entries carry. The prefix is read once from NORVAK_KEY_PREFIX
 * or the build default, so a later change to the environment is not seen. The key stays empty
 * until SetApplicationKeyPart runs.
 */
#include <cryptopp/sha.h>
#include <norvak/Keys.h>

#include <cstdlib>

#include "KeyStore.h"
#include "platform/Text.h"

#ifndef NORVAK_DEFAULT_KEY_PREFIX
#error "NORVAK_DEFAULT_KEY_PREFIX must be defined by the build"
#endif

namespace Norvak {
namespace {

std::wstring& DatabaseKey() {
    static std::wstring key;
    return key;
}

void FeedText(CryptoPP::SHA256& hash, const std::wstring& text) {
    // Text is hashed as UTF-16LE bytes, so the digest does not depend on the width of wchar_t.
    std::string bytes = platform::ToUtf16Le(text);
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

}  // namespace

const std::wstring& GetKeyPrefix() {
    // Read once: the environment replaces the built-in default.
    static const std::wstring prefix = [] {
        const char* configured = std::getenv("NORVAK_KEY_PREFIX");
        return platform::FromUtf8(configured != nullptr ? configured : NORVAK_DEFAULT_KEY_PREFIX);
    }();
    return prefix;
}

const std::wstring& GetKey() { return DatabaseKey(); }

void SetApplicationKeyPart(const std::wstring& applicationKeyPart) {
    DatabaseKey() = GetKeyPrefix() + applicationKeyPart;
}

void DigestEntry(unsigned char* digest, std::int32_t published, const std::wstring& created,
                 const std::wstring& modified, const std::wstring& name,
                 const std::wstring& action) {
    // published goes in as four little-endian bytes: 1 gives 01 00 00 00 and -1 gives FF FF FF FF.
    auto value = static_cast<std::uint32_t>(published);
    const CryptoPP::byte littleEndian[4] = {
        static_cast<CryptoPP::byte>(value), static_cast<CryptoPP::byte>(value >> 8),
        static_cast<CryptoPP::byte>(value >> 16), static_cast<CryptoPP::byte>(value >> 24)};
    CryptoPP::SHA256 hash;
    hash.Update(littleEndian, sizeof littleEndian);
    FeedText(hash, created);
    FeedText(hash, modified);
    FeedText(hash, name);
    FeedText(hash, action);
    hash.Final(digest);
}

void DigestBuffer(unsigned char* digest, const unsigned char* data, std::size_t length) {
    CryptoPP::SHA256 hash;
    hash.Update(data, length);
    hash.Final(digest);
}

}  // namespace Norvak
