/*
 * Encrypts, under a key derived from the password, a buffer that begins with the SQLite header,
 * each whole page numbered from 1; other buffers, invalid page sizes and a trailing part page stay
 * untouched.
 */
#include "EncryptPlain.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/vfs/PageCipher.h"

namespace Norvak::fuzz {

void EncryptIfPlain(std::vector<unsigned char>& bytes, const std::string& key) {
    constexpr char kMagic[16] = "SQLite format 3";
    if (bytes.size() < 100 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return;
    }
    // Bytes 16 and 17 hold the page size big-endian, with 1 meaning 65536: 0x10 0x00 gives 4096.
    std::size_t pageSize = (std::size_t{bytes[16]} << 8) | bytes[17];
    pageSize = pageSize == 1 ? 65536 : pageSize;
    if (!storage::IsValidPageSize(pageSize)) {
        return;
    }
    storage::PageCipher cipher(storage::DeriveKey(key));
    for (std::size_t page = 0; (page + 1) * pageSize <= bytes.size(); ++page) {
        cipher.Encrypt(static_cast<std::uint32_t>(page + 1), bytes.data() + page * pageSize,
                       pageSize);
    }
}

}  // namespace Norvak::fuzz
