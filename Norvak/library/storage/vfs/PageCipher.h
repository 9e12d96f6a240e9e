#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <cryptopp/aes.h>

// The AES-128 page cipher of record files and audit logs. Every page is
// encrypted whole with AES-128-CBC under a key and an IV that both derive
// from the page number, so any page can be read or written on its own.
namespace Norvak::storage {

using Block = std::array<std::uint8_t, 16>;

// The 16-byte key K derived from a password (only its first 32 bytes count).
Block DeriveKey(std::string_view password);

// The page key: MD5 of (K, page number as 4 bytes little-endian, "sAlT").
Block PageKey(const Block& key, std::uint32_t page);

// The page IV: MD5 of four steps of a Park-Miller style generator seeded
// with page + 1.
Block PageIv(std::uint32_t page);

// True for the page sizes SQLite allows: powers of two from 512 to 65536.
bool IsValidPageSize(std::size_t size);

// True when bytes 16..23 of page 1 at `data` (at least 24 bytes) read as a
// database header's: the current layout keeps them in the clear, the legacy
// one encrypts them.
bool LooksLikePlainHeaderTail(const std::uint8_t* data);

// Encrypts and decrypts pages in place under one derived key. Not safe for
// concurrent use: one instance belongs to one open file. The derived key is
// wiped when the instance goes; an instance made with `new` lives in key
// memory (platform/Memory.h), on pages of its own that core dumps leave out.
// The AES objects keep the schedule of the last page key in Crypto++'s own
// heap blocks, which Crypto++ wipes when it gives them back.
class PageCipher {
  public:
    explicit PageCipher(const Block& key);
    ~PageCipher();
    PageCipher(const PageCipher&) = delete;
    PageCipher& operator=(const PageCipher&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* data, std::size_t size) noexcept;

    // Encrypts `size` bytes (a multiple of 16) of page `page` from `in` to
    // `out`, which may be the same place but must not otherwise overlap.
    // Page 1 gets the legacy layout: encrypted whole like every other page.
    void Encrypt(std::uint32_t page, const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    void Encrypt(std::uint32_t page, std::uint8_t* data, std::size_t size) {
        Encrypt(page, data, data, size);
    }

    // Decrypts a whole page from `in` to `out` (the same place, or apart).
    // Page 1 is read in either layout: the legacy one, or the current one
    // that keeps header bytes 16..23 in the clear.
    void Decrypt(std::uint32_t page, const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    void Decrypt(std::uint32_t page, std::uint8_t* data, std::size_t size) {
        Decrypt(page, data, data, size);
    }

    // The page size recorded in an encrypted page 1, read from the first
    // `length` bytes of it (at least 32 are needed); nothing when those bytes
    // are not a database header under this key.
    std::optional<std::size_t> PageSizeOfFirstPage(const std::uint8_t* data, std::size_t length);

  private:
    void Cbc(bool encrypt, std::uint32_t page, const std::uint8_t* in, std::uint8_t* out,
             std::size_t size);
    void Cbc(bool encrypt, std::uint32_t page, std::uint8_t* data, std::size_t size) {
        Cbc(encrypt, page, data, data, size);
    }

    Block key_;
    CryptoPP::AES::Encryption encryption_;
    CryptoPP::AES::Decryption decryption_;
};

}  // namespace Norvak::storage
