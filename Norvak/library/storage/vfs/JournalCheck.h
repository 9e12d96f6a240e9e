#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Checking a hot rollback journal before SQLite plays it back. SQLite takes
// a journal that ends early, or whose header or page records do not add up,
// for one a crash cut short: it plays back what it reads up to there, cuts
// or grows the database to the size the header gives, and deletes the
// journal. A damaged journal would so destroy its database; one that fails
// this check is left for its owner to decide about.
namespace Norvak::storage {

// The database a journal belongs to, as it lies now.
struct JournalContext {
    std::size_t pageSize = 0;          // the database's page size
    std::uint64_t databasePages = 0;   // its size, in whole pages
    std::uint32_t sectorSize = 0;      // what SQLite writes as a header's sector size
    std::size_t longestSuperName = 0;  // the longest super-journal name SQLite reads
};

// Reads `amount` bytes at `offset` of the journal into `out`, as SQLite
// reads them: a page image (a page-sized read that follows a record's page
// number) in the clear, everything else as stored. Returns SQLite's result
// code.
using JournalReader =
    std::function<int(std::uint8_t* out, std::size_t amount, std::uint64_t offset)>;

// What CheckJournal found.
struct JournalVerdict {
    // A read of the journal failed with this SQLite result code: nothing is
    // known of it.
    int readFailure = 0;
    // What is wrong with the journal, in words that start with "its" ("its
    // header at byte 0 gives an initial database size of 0 pages, and the
    // database holds 12"); empty when it is whole and consistent.
    std::string fault;
};

// Checks the hot journal of `size` bytes that `read` reads against its
// database, as SQLite would play it back (the rollback journal format,
// sqlite.org/fileformat2.html): every header that SQLite reads must carry
// the journal's magic number, the database's page and sector sizes, one
// initial database size that is not 0 for a database that has pages and not
// more than the database and the journal hold, and a count of page records
// that the journal holds whole (0xffffffff, "up to the end", in the first
// header only); a header whose magic and count are still zero (never
// synced, as SQLite writes it before its records are synced), or part of
// the magic number and zeros (the writer stopped while it marked the header
// synced), or that the journal cuts short, ends the journal: SQLite plays
// back nothing from there on, and wrote no page into the database that
// such a header's records would restore. Every page record counted must name a page within the
// initial size, other than the lock-byte page, that no other record names, and pass SQLite's
// checksum over its page image in the clear. Bytes after the last record are a never-synced header
// or a well-formed super-journal name record (its length, checksum and magic number good, with no
// NUL in the name). Throws std::bad_alloc; any thread.
JournalVerdict CheckJournal(std::uint64_t size, const JournalContext& context,
                            const JournalReader& read);

// True when the file at `journal` may hold something to roll back: it
// cannot be opened or read (SQLite then takes it for hot), or its first
// byte is not zero (SQLite plays it back) and its first header was synced
// (CheckJournal). An empty journal, and one whose header was never synced
// (its first bytes zero, or part of the magic number and zeros), is cold:
// SQLite plays nothing back from it, and it blocks nothing. Follows no
// link; waits on no pipe. Throws nothing.
bool MayBeHotJournal(const std::string& journal) noexcept;

}  // namespace Norvak::storage
