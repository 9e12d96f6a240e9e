/*
 * Slot places each write in the growing buffer bytes_, keyed in writes_ by its file offset. Flush
 * walks writes_ in offset order and joins adjacent ranges into runs of at most kLargestWrite
 * bytes, sending each run with one xWrite. A failed flush stores its code in failure_, and every
 * later Slot or Flush returns that code until Recover.
 */
#include "storage/vfs/HeldWrites.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Norvak::storage {

std::uint8_t* HeldWrites::Slot(sqlite3_file* file, int amount, sqlite3_int64 offset, int& rc) {
    rc = failure_;
    if (rc != SQLITE_OK) {
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(amount);
    auto same = writes_.find(offset);
    // A page written again at the same offset and size reuses its slot. A different size at the
    // same offset overlaps, so Touches forces a flush below.
    if (same != writes_.end() && same->second.size == size) {
        return bytes_.data() + same->second.position;  // the same range again
    }
    // A write that overlaps a held one in part must come after it.
    if (Touches(offset, amount) || used_ + size > kHeldBytes || size > kLargestWrite) {
        rc = Flush(file);
        if (rc != SQLITE_OK) {
            return nullptr;
        }
    }
    if (size > kLargestWrite) {
        // A null result with rc SQLITE_OK tells the caller to write these bytes straight to the
        // file.
        return nullptr;
    }
    if (bytes_.size() < used_ + size) {
        // This resize can move bytes_, so a pointer from an earlier Slot is only good until the
        // next call.
        bytes_.resize(std::min(kHeldBytes, std::max(2 * bytes_.size(), used_ + size)));
    }
    writes_[offset] = {used_, size};
    used_ += size;
    return bytes_.data() + used_ - size;
}

bool HeldWrites::Touches(sqlite3_int64 offset, int amount) const {
    auto next = writes_.lower_bound(offset);
    // The next write at or after `offset` overlaps if it starts before this range ends; the one
    // before overlaps if it ends past `offset`.
    if (next != writes_.end() && next->first < offset + amount) {
        return true;
    }
    return next != writes_.begin() &&
           std::prev(next)->first + static_cast<sqlite3_int64>(std::prev(next)->second.size) >
               offset;
}

int HeldWrites::Flush(sqlite3_file* file) {
    int rc = failure_;
    for (auto run = writes_.begin(); rc == SQLITE_OK && run != writes_.end();) {
        // The longest run of adjacent writes that one write call takes; it
        // is written from where it is held when it lies there in order.
        std::size_t length = run->second.size;
        bool inOrder = true;
        auto end = std::next(run);
        // With 4 KiB pages, 31 adjacent pages make 124 KiB, so a 32nd adjacent page starts a new
        // run.
        for (auto last = run; end != writes_.end() &&
                              end->first == run->first + static_cast<sqlite3_int64>(length) &&
                              length + end->second.size <= kLargestWrite;
             last = end++) {
            inOrder = inOrder && end->second.position == last->second.position + last->second.size;
            length += end->second.size;
        }
        const std::uint8_t* data = bytes_.data() + run->second.position;
        // Held parts that are not contiguous in bytes_ are copied into joined_ so that one write
        // call can send them.
        if (!inOrder) {
            joined_.resize(length);
            std::size_t filled = 0;
            for (auto part = run; part != end; ++part) {
                std::memcpy(joined_.data() + filled, bytes_.data() + part->second.position,
                            part->second.size);
                filled += part->second.size;
            }
            data = joined_.data();
        }
        rc = file->pMethods->xWrite(file, data, static_cast<int>(length), run->first);
        run = end;
    }
    // Writes left after a failed run are dropped along with everything else, and failure_ keeps
    // the failure code.
    writes_.clear();
    used_ = 0;
    failure_ = rc;
    return rc;
}

}  // namespace Norvak::storage
