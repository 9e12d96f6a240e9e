/*
 * Picks out the page images among the writes SQLite makes to a rollback journal by pairing each
 * 4-byte page-number write with the page-sized write right after it.
 */
#include "storage/vfs/JournalPages.h"

#include "storage/vfs/PageCipher.h"

namespace Norvak::storage {

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::uint32_t LockBytePage(std::size_t pageSize) {
    constexpr std::int64_t kLockByte = 0x40000000;
    // For 4096-byte pages: 0x40000000 / 4096 + 1 = 262145, as pages count from 1.
    return pageSize == 0 ? 0 : static_cast<std::uint32_t>(kLockByte / pageSize) + 1;
}

std::optional<std::uint32_t> JournalPages::ImageOf(const void* buffer, int amount,
                                                   std::int64_t offset,
                                                   std::uint32_t lockBytePage) {
    // The 4-byte write at imageEnd_ is the checksum of the last image, not a page number.
    if (amount == 4 && offset != imageEnd_) {
        pageNumberOffset_ = offset;
        pageNumber_ = BigEndian32(static_cast<const std::uint8_t*>(buffer));
        return std::nullopt;
    }
    const bool isImage = IsValidPageSize(static_cast<std::size_t>(amount)) &&
                         pageNumberOffset_ == offset - 4 && pageNumber_ != lockBytePage;
    // Any other write clears the pending number, so a later image never pairs with a stale one.
    pageNumberOffset_ = -1;
    if (!isImage) {
        return std::nullopt;
    }
    imageEnd_ = offset + amount;
    return pageNumber_;
}

}  // namespace Norvak::storage
