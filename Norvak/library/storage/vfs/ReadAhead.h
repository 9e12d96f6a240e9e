#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Norvak::storage {

// The pages of a database file read ahead of SQLite. Sequential page reads
// (an overflow chain being walked or copied) are served from one larger
// read of the file, saving a system call a page. The pages held are only
// good while the connection keeps its lock, so taking the lock, a write over
// them, truncation and unlocking drop them (Drop, DropUnder).
//
// One file's, used by one thread at a time (SQLite serialises the calls on a
// file).
class ReadAhead {
  public:
    // How much one read ahead takes at most.
    static constexpr std::size_t kBytes = 256 * 1024;

    // True when page `page` (1-based) follows the page asked for before it;
    // remembers `page` for the next call.
    bool Follows(std::uint32_t page);

    // Where page `page` of `pageSize` bytes lies when it is held; null when
    // it is not.
    const std::uint8_t* Find(std::uint32_t page, std::size_t pageSize) const;

    // Room for `bytes` bytes of pages about to be read from the file. What
    // was held is dropped first: a read that fails half way leaves nothing
    // to be taken for a page.
    std::uint8_t* Room(std::size_t bytes);

    // Holds the `count` pages read into Room(), the first of them `first`.
    void Hold(std::uint32_t first, std::uint32_t count);

    void Drop() { count_ = 0; }

    // Drops the pages held when a write of `amount` bytes at `offset`
    // overlaps them.
    void DropUnder(int amount, std::int64_t offset, std::size_t pageSize);

  private:
    std::vector<std::uint8_t> pages_;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t lastPage_ = 0;
};

}  // namespace Norvak::storage
