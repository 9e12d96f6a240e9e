#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Norvak::storage {

// Writes to one file, held back and then sent on in offset order with
// adjacent ones joined, so that pages written one at a time (and in any
// order, as SQLite's cache gives them up) reach the file in a few large
// writes. The owner sends them on before anything that could tell held
// writes from made ones: a read of a range they touch, a size query, a
// sync, a truncation, an unlock, a close.
//
// A flush that fails loses what it held. From then on the failure is
// reported again by every Slot and Flush, and by Failure, until Recover:
// SQLite ignores what some calls that flush return (file-control hints), and
// must never go on to commit over writes that did not land.
class HeldWrites {
  public:
    // Where the `amount` bytes to be written at `offset` go. Null when they
    // must be written straight away (more than one write call takes); `rc`
    // then says whether sending on the held writes first failed.
    std::uint8_t* Slot(sqlite3_file* file, int amount, sqlite3_int64 offset, int& rc);

    // True when a held write touches the `amount` bytes at `offset`.
    bool Touches(sqlite3_int64 offset, int amount) const;

    // Writes everything held to `file` and forgets it, even on failure.
    int Flush(sqlite3_file* file);

    // The failure of a flush that lost writes, or SQLITE_OK.
    int Failure() const { return failure_; }
    // Forgets the failure: for when the file's lock is given up, and the
    // next to take it rolls back the journal over what was lost.
    void Recover() { failure_ = SQLITE_OK; }

  private:
    struct Held {
        std::size_t position;  // in bytes_
        std::size_t size;
    };

    static constexpr std::size_t kHeldBytes = 1 << 20;
    // The base unix VFS writes at most 128 KiB - 1 bytes in one call.
    static constexpr std::size_t kLargestWrite = 124 * 1024;

    std::map<sqlite3_int64, Held> writes_;
    // Grows with use: a small transaction holds a few pages only.
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
    std::vector<std::uint8_t> joined_;
    int failure_ = SQLITE_OK;
};

}  // namespace Norvak::storage
