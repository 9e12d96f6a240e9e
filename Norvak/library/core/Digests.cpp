/*
 * Computes SHA-256 digests for entries, audit events and raw buffers. Entry and event digests
 * share one byte form: a 32-bit number first, then each text's UTF-16LE bytes in a fixed order.
 */
#include "core/Digests.h"

#include <cryptopp/sha.h>
#include <norvak/Keys.h>

#include <initializer_list>

#include "platform/Text.h"

namespace Norvak {
namespace {

// The byte form shared by entry and event digests: the integer as 4
// little-endian bytes, then each text's UTF-16LE code units.
void DigestFields(unsigned char* digest, std::int32_t number,
                  std::initializer_list<const std::wstring*> texts) {
    // Converting to unsigned makes the shifts well defined for negative numbers: -1 gives bytes FF
    // FF FF FF, and 1 gives 01 00 00 00.
    auto value = static_cast<std::uint32_t>(number);
    const CryptoPP::byte littleEndian[4] = {
        static_cast<CryptoPP::byte>(value), static_cast<CryptoPP::byte>(value >> 8),
        static_cast<CryptoPP::byte>(value >> 16), static_cast<CryptoPP::byte>(value >> 24)};
    CryptoPP::SHA256 hash;
    hash.Update(littleEndian, sizeof littleEndian);
    for (const std::wstring* text : texts) {
        // Each text is converted on its own and fed directly to the hash.
        std::string bytes = platform::ToUtf16Le(*text);
        hash.Update(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    }
    hash.Final(digest);
}

}  // namespace

void DigestEntry(unsigned char* digest, std::int32_t published, const std::wstring& created,
                 const std::wstring& modified, const std::wstring& name,
                 const std::wstring& action) {
    // Order of fields: published, then created, modified, name, action.
    DigestFields(digest, published, {&created, &modified, &name, &action});
}

void DigestEvent(unsigned char* digest, std::int32_t eventType, const std::wstring& detail,
                 const std::wstring& name, const std::wstring& created) {
    // Order of fields: event type, then detail, name, created.
    DigestFields(digest, eventType, {&detail, &name, &created});
}

// SHA-256 of length bytes at data.
void DigestBuffer(unsigned char* digest, const unsigned char* data, std::size_t length) {
    CryptoPP::SHA256 hash;
    hash.Update(data, length);
    hash.Final(digest);
}

}  // namespace Norvak
