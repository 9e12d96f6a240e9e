#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Norvak::storage {

// The big-endian 32-bit number at `bytes`, as a rollback journal stores
// page numbers.
std::uint32_t BigEndian32(const std::uint8_t* bytes);

// The page holding the byte at 1 GiB of a database of pages of `pageSize`
// bytes, which SQLite uses for locking and never stores data in; 0 when the
// page size is not known.
std::uint32_t LockBytePage(std::size_t pageSize);

// Tells the page images among the writes SQLite makes to a rollback
// journal. A journal holds, after its header, records of (page number, page
// image, checksum), each written as three writes; only the images are
// enciphered, under the number of the page they are images of, as the
// database's pages are. The record that names a super-journal also follows
// a 4-byte number, that of the lock-byte page, which no image has.
//
// One journal's, used by one thread at a time.
class JournalPages {
  public:
    // For the write of `amount` bytes at `offset` (`buffer` holds them):
    // the number of the page whose image it is, or none when it is not a
    // page image. `lockBytePage` is LockBytePage() of the journal's
    // database.
    std::optional<std::uint32_t> ImageOf(const void* buffer, int amount, std::int64_t offset,
                                         std::uint32_t lockBytePage);

  private:
    // Where the last page number was written and what it was, and where
    // the last image ended (its checksum is the 4-byte write there).
    std::int64_t pageNumberOffset_ = -1;
    std::uint32_t pageNumber_ = 0;
    std::int64_t imageEnd_ = -1;
};

}  // namespace Norvak::storage
