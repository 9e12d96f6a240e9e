#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "storage/vfs/PageCipher.h"

#include <cryptopp/arc4.h>
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>

#include <algorithm>
#include <cstring>

#include "platform/Memory.h"

namespace Norvak::storage {
namespace {

constexpr std::uint8_t kPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
constexpr std::uint8_t kSalt[4] = {0x73, 0x41, 0x6C, 0x54};
constexpr std::uint8_t kHeaderMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                           'o', 'r', 'm', 'a', 't', ' ', '3', 0};

// MD5 of `data`, then 50 more rounds of MD5 over the 16-byte digest.
Block Md5Stretched(const std::uint8_t* data, std::size_t length) {
    CryptoPP::Weak::MD5 md5;
    Block digest;
    md5.CalculateDigest(digest.data(), data, length);
    for (int round = 0; round < 50; ++round) {
        md5.CalculateDigest(digest.data(), digest.data(), digest.size());
    }
    return digest;
}

void PutLittleEndian(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetLittleEndian(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
           std::uint32_t{in[3]} << 24;
}

// MD5 of a short message (a multiple of 4 bytes, at most 52) given as the
// little-endian words at the start of `block`, straight through the MD5
// compression function: the page key and IV are computed for every page,
// and a hash object's buffering and padding would cost as much as the
// compression itself. Wipes `block`.
Block Md5OfWords(CryptoPP::word32 (&block)[16], std::size_t length) {
    const std::size_t used = length / 4;
    block[used] = 0x80;  // the 1 bit that ends the message
    std::fill(block + used + 1, block + 16, CryptoPP::word32{0});
    block[14] = static_cast<CryptoPP::word32>(length * 8);
    CryptoPP::word32 state[4];
    CryptoPP::Weak::MD5::InitState(state);
    CryptoPP::Weak::MD5::Transform(state, block);
    Block digest;
    for (int i = 0; i < 4; ++i) {
        PutLittleEndian(digest.data() + 4 * i, state[i]);
    }
    CryptoPP::SecureWipeBuffer(block, 16);
    CryptoPP::SecureWipeBuffer(state, 4);
    return digest;
}

std::size_t PageSizeField(const std::uint8_t* header) {
    std::size_t size = (static_cast<std::size_t>(header[16]) << 8) | header[17];
    return size == 1 ? 65536 : size;
}

}  // namespace

bool IsValidPageSize(std::size_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

bool LooksLikePlainHeaderTail(const std::uint8_t* data) {
    return IsValidPageSize(PageSizeField(data)) && data[21] == 0x40 && data[22] == 0x20 &&
           data[23] == 0x20;
}

Block DeriveKey(std::string_view password) {
    std::uint8_t padded[32];
    std::size_t used = std::min<std::size_t>(password.size(), 32);
    std::memcpy(padded, password.data(), used);
    std::memcpy(padded + used, kPadding, 32 - used);

    static const Block ownerDigest = Md5Stretched(kPadding, sizeof kPadding);
    std::uint8_t ownerKey[32];
    std::memcpy(ownerKey, padded, sizeof ownerKey);
    for (std::uint8_t round = 0; round < 20; ++round) {
        Block roundKey;
        for (std::size_t i = 0; i < roundKey.size(); ++i) {
            roundKey[i] = ownerDigest[i] ^ round;
        }
        CryptoPP::Weak::ARC4 rc4(roundKey.data(), roundKey.size());
        rc4.ProcessString(ownerKey, sizeof ownerKey);
        CryptoPP::SecureWipeBuffer(roundKey.data(), roundKey.size());
    }

    std::uint8_t material[64];
    std::memcpy(material, padded, 32);
    std::memcpy(material + 32, ownerKey, 32);
    Block key = Md5Stretched(material, sizeof material);
    CryptoPP::SecureWipeBuffer(padded, sizeof padded);
    CryptoPP::SecureWipeBuffer(ownerKey, sizeof ownerKey);
    CryptoPP::SecureWipeBuffer(material, sizeof material);
    return key;
}

Block PageKey(const Block& key, std::uint32_t page) {
    CryptoPP::word32 block[16];
    for (int i = 0; i < 4; ++i) {
        block[i] = GetLittleEndian(key.data() + 4 * i);
    }
    block[4] = page;
    block[5] = GetLittleEndian(kSalt);
    return Md5OfWords(block, 24);
}

Block PageIv(std::uint32_t page) {
    CryptoPP::word32 block[16];
    std::int64_t z = static_cast<std::int64_t>(page) + 1;
    for (int i = 0; i < 4; ++i) {
        std::int64_t q = z / 52774;
        z = 40692 * (z - 52774 * q) - 3791 * q;
        if (z < 0) {
            z += 2147483399;
        }
        block[i] = static_cast<CryptoPP::word32>(z);
    }
    return Md5OfWords(block, 16);
}

PageCipher::PageCipher(const Block& key) : key_(key) {}

PageCipher::~PageCipher() {
    CryptoPP::SecureWipeBuffer(key_.data(), key_.size());
}

void* PageCipher::operator new(std::size_t size) {
    return platform::AllocateKeyMemory(size);
}

void PageCipher::operator delete(void* data, std::size_t size) noexcept {
    platform::ReleaseKeyMemory(data, size);
}

void PageCipher::Cbc(bool encrypt, std::uint32_t page, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t size) {
    // CBC over the raw block cipher: keying the AES objects alone, without
    // a mode object's parameter handling, keeps the per-page cost down to
    // the key schedule.
    using Flags = CryptoPP::BlockTransformation;
    constexpr std::size_t kBlock = 16;
    if (size == 0) {
        return;
    }
    Block pageKey = PageKey(key_, page);
    const Block iv = PageIv(page);
    if (encrypt) {
        encryption_.SetKey(pageKey.data(), pageKey.size());
        // C[0] = E(P[0] ^ IV), then C[i] = E(P[i] ^ C[i-1]), one block after
        // the other.
        encryption_.AdvancedProcessBlocks(in, iv.data(), out, kBlock, Flags::BT_XorInput);
        if (size > kBlock) {
            encryption_.AdvancedProcessBlocks(in + kBlock, out, out + kBlock, size - kBlock,
                                              Flags::BT_XorInput);
        }
    } else {
        decryption_.SetKey(pageKey.data(), pageKey.size());
        // P[i] = D(C[i]) ^ C[i-1], from the last block back, so that in place
        // every C[i-1] is still there when it is needed; blocks run in
        // parallel.
        if (size > kBlock) {
            decryption_.AdvancedProcessBlocks(in + kBlock, in, out + kBlock, size - kBlock,
                                              Flags::BT_ReverseDirection | Flags::BT_AllowParallel);
        }
        decryption_.ProcessAndXorBlock(in, iv.data(), out);
    }
    CryptoPP::SecureWipeBuffer(pageKey.data(), pageKey.size());
}

void PageCipher::Encrypt(std::uint32_t page, const std::uint8_t* in, std::uint8_t* out,
                         std::size_t size) {
    Cbc(true, page, in, out, size);
}

void PageCipher::Decrypt(std::uint32_t page, const std::uint8_t* in, std::uint8_t* out,
                         std::size_t size) {
    if (page == 1) {
        // Page 1 may be laid out either way; it is worked out in place.
        if (in != out) {
            std::memcpy(out, in, size);
        }
        std::uint8_t* data = out;
        if (size >= 32 && LooksLikePlainHeaderTail(data)) {
            // Current layout: the encrypted bytes 16..23 were moved to 8..15.
            // Try that reading; it holds when it decrypts back to the plain
            // bytes.
            std::uint8_t plainTail[8];
            std::memcpy(plainTail, data + 16, 8);
            std::memcpy(data + 16, data + 8, 8);
            Cbc(false, page, data + 16, size - 16);
            if (std::memcmp(data + 16, plainTail, 8) == 0) {
                std::memcpy(data, kHeaderMagic, sizeof kHeaderMagic);
                return;
            }
            // Not the current layout after all: undo and read it as legacy.
            Cbc(true, page, data + 16, size - 16);
            std::memcpy(data + 16, plainTail, 8);
        }
        Cbc(false, page, data, size);
        return;
    }
    Cbc(false, page, in, out, size);
}

std::optional<std::size_t> PageCipher::PageSizeOfFirstPage(const std::uint8_t* data,
                                                           std::size_t length) {
    if (length < 32) {
        return std::nullopt;
    }
    std::uint8_t head[32];
    std::memcpy(head, data, sizeof head);
    if (LooksLikePlainHeaderTail(head)) {
        std::uint8_t tail[16];
        std::memcpy(tail, head + 8, 8);
        std::memcpy(tail + 8, head + 24, 8);
        Cbc(false, 1, tail, sizeof tail);
        if (std::memcmp(tail, head + 16, 8) == 0) {
            return PageSizeField(head);
        }
    }
    Cbc(false, 1, head, sizeof head);
    if (std::memcmp(head, kHeaderMagic, sizeof kHeaderMagic) == 0 &&
        IsValidPageSize(PageSizeField(head))) {
        return PageSizeField(head);
    }
    return std::nullopt;
}

}  // namespace Norvak::storage
