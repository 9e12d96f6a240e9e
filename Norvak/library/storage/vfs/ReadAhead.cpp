/*
 * Holds a run of consecutive pages read in one go: Room gives the buffer, Hold records which pages
 * it covers, Find returns them, and DropUnder discards them when a write overlaps.
 */
#include "storage/vfs/ReadAhead.h"

namespace Norvak::storage {

bool ReadAhead::Follows(std::uint32_t page) {
    // True only when this read comes right after the last one; it also remembers this page for the
    // next call.
    const bool follows = page == lastPage_ + 1;
    lastPage_ = page;
    return follows;
}

const std::uint8_t* ReadAhead::Find(std::uint32_t page, std::size_t pageSize) const {
    // Unsigned: a page before the first wraps around past the count.
    if (page - first_ >= count_) {
        return nullptr;
    }
    return pages_.data() + std::size_t{page - first_} * pageSize;
}

std::uint8_t* ReadAhead::Room(std::size_t bytes) {
    Drop();
    pages_.resize(bytes);
    return pages_.data();
}

void ReadAhead::Hold(std::uint32_t first, std::uint32_t count) {
    first_ = first;
    count_ = count;
}

void ReadAhead::DropUnder(int amount, std::int64_t offset, std::size_t pageSize) {
    if (count_ == 0) {
        return;
    }
    const auto size = static_cast<std::int64_t>(pageSize);
    // Pages count from 1: first_ 3, count_ 2 and 4096-byte pages cover bytes 8192 to 16383.
    const std::int64_t start = std::int64_t{first_ - 1} * size;
    if (offset < start + std::int64_t{count_} * size && offset + amount > start) {
        Drop();
    }
}

}  // namespace Norvak::storage
