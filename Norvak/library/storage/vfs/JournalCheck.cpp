#include "storage/vfs/JournalCheck.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace Norvak::storage {
namespace {

constexpr std::uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// Magic number, record count, nonce, initial size, sector size, page size.
constexpr std::size_t kHeaderFields = 28;
constexpr std::uint32_t kUpToTheEnd = 0xffffffff;
// A super-journal name record ends in its length, checksum and the magic.
constexpr std::size_t kSuperTrailer = 16;
constexpr std::uint64_t kLockByte = 0x40000000;

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::string At(std::uint64_t offset) {
    return " at byte " + std::to_string(offset);
}

// True when the first of a header's `length` bytes at `bytes` hold its
// magic number and record count as SQLite leaves them until the records
// after the header are synced: zero, or, when the writer stopped while it
// wrote them, part of the magic number and zeros. SQLite writes no page
// into the database before they are written whole, and plays back nothing
// from such a header on.
bool NeverSynced(const std::uint8_t* bytes, std::size_t length) {
    constexpr std::size_t kMarks = 12;  // magic number and record count
    const std::size_t marks = std::min(length, kMarks);
    std::size_t written = 0;
    while (written < marks && written < sizeof kMagic && bytes[written] == kMagic[written]) {
        ++written;
    }
    return written < sizeof kMagic &&
           std::all_of(bytes + written, bytes + marks, [](std::uint8_t b) { return b == 0; });
}

// A header's fields, as SQLite reads them.
struct Header {
    bool magic = false;
    bool neverSynced = false;
    std::uint32_t records = 0;
    std::uint32_t nonce = 0;
    std::uint32_t initialPages = 0;
    std::uint32_t sectorSize = 0;
    std::uint32_t pageSize = 0;
};

Header ReadHeader(const std::uint8_t* bytes) {
    Header header;
    header.magic = std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
    header.neverSynced = NeverSynced(bytes, kHeaderFields);
    header.records = BigEndian32(bytes + 8);
    header.nonce = BigEndian32(bytes + 12);
    header.initialPages = BigEndian32(bytes + 16);
    header.sectorSize = BigEndian32(bytes + 20);
    header.pageSize = BigEndian32(bytes + 24);
    return header;
}

// SQLite's checksum of a page record: the nonce plus every 200th byte of
// the page image, from the end.
std::uint32_t Checksum(std::uint32_t nonce, const std::uint8_t* image, std::size_t pageSize) {
    std::uint32_t sum = nonce;
    for (auto i = static_cast<std::ptrdiff_t>(pageSize) - 200; i > 0; i -= 200) {
        sum += image[i];
    }
    return sum;
}

// Walks a journal as SQLite plays it back and stops at the first fault.
class Walk {
  public:
    Walk(std::uint64_t size, const JournalContext& context, const JournalReader& read)
        : size_(size), context_(context), read_(read) {}

    JournalVerdict Run() {
        if (!ReadSuperName()) {
            return verdict_;
        }
        const std::uint64_t end = hasSuper_ ? superStart_ : size_;
        std::uint64_t offset = 0;
        while (Segment(offset, end)) {
        }
        if (verdict_.fault.empty() && verdict_.readFailure == SQLITE_OK) {
            CheckPages();
        }
        return verdict_;
    }

  private:
    struct Record {
        std::uint64_t offset;
        std::uint32_t page;
        std::uint32_t nonce;  // its header's
    };

    bool Read(std::uint8_t* out, std::size_t amount, std::uint64_t offset) {
        const int rc = read_(out, amount, offset);
        if (rc != SQLITE_OK) {
            verdict_.readFailure = rc;
        }
        return rc == SQLITE_OK;
    }

    bool Fail(std::string fault) {
        verdict_.fault = std::move(fault);
        return false;
    }

    std::uint64_t RecordSize() const { return context_.pageSize + 8; }

    std::uint64_t NextHeader(std::uint64_t offset) const {
        const std::uint64_t sector = context_.sectorSize;
        return (offset + sector - 1) / sector * sector;
    }

    // Reads the super-journal name record at the journal's end, when its
    // last bytes are the magic number. False on a fault.
    bool ReadSuperName() {
        std::uint8_t trailer[kSuperTrailer];
        if (size_ < kSuperTrailer || !Read(trailer, sizeof trailer, size_ - sizeof trailer)) {
            return verdict_.readFailure == SQLITE_OK;
        }
        if (std::memcmp(trailer + 8, kMagic, sizeof kMagic) != 0) {
            return true;
        }
        const std::uint32_t length = BigEndian32(trailer);
        const std::string where = "its super-journal name record (ending" + At(size_) + ")";
        if (length == 0 || length > context_.longestSuperName ||
            length + 4 > size_ - kSuperTrailer) {
            return Fail(where + " gives a name length of " + std::to_string(length));
        }
        hasSuper_ = true;
        superStart_ = size_ - kSuperTrailer - length - 4;
        // Read apart: a name as long as a page is no page image.
        std::uint8_t number[4];
        std::vector<std::uint8_t> name(length);
        if (!Read(number, sizeof number, superStart_) ||
            !Read(name.data(), name.size(), superStart_ + sizeof number)) {
            return false;
        }
        if (BigEndian32(number) != LockBytePage()) {
            return Fail(where + " does not begin with the lock-byte page's number");
        }
        std::uint32_t sum = BigEndian32(trailer + 4);
        // SQLite sums the name as the platform's char.
        for (const std::uint8_t byte : name) {
            sum -= static_cast<std::uint32_t>(static_cast<char>(byte));
        }
        if (sum != 0) {
            return Fail(where + " fails its checksum");
        }
        if (std::find(name.begin(), name.end(), 0) != name.end()) {
            return Fail(where + " holds a NUL in the name");
        }
        return true;
    }

    std::uint32_t LockBytePage() const {
        return static_cast<std::uint32_t>(kLockByte / context_.pageSize) + 1;
    }

    // Checks the header at `offset` and reads its records' page numbers;
    // `offset` moves to where the next header may start. False when the
    // journal ends here, or on a fault.
    bool Segment(std::uint64_t& offset, std::uint64_t end) {
        const bool first = offset == 0;
        const std::uint64_t room = end > offset ? end - offset : 0;
        // A header cut short where SQLite stopped writing it holds nothing
        // it plays back.
        if (room < std::max<std::uint64_t>(kHeaderFields, context_.sectorSize)) {
            std::uint8_t marks[kHeaderFields] = {};
            const std::size_t length = std::min<std::uint64_t>(room, sizeof marks);
            if (hasSuper_ && !first) {
                return Fail("its super-journal name record" + At(superStart_) +
                            " does not follow the last page record");
            }
            if (length > 0 && !Read(marks, length, offset)) {
                return false;
            }
            if (length > 0 && NeverSynced(marks, length)) {
                return false;
            }
            return Fail(first ? "it ends within its first header (" + std::to_string(end) +
                                    " bytes, and a header takes " +
                                    std::to_string(context_.sectorSize) + ")"
                              : "its bytes from" + At(recordsEnd_) +
                                    " on, after the last page record, are no journal header");
        }
        std::uint8_t bytes[kHeaderFields];
        if (!Read(bytes, sizeof bytes, offset)) {
            return false;
        }
        const Header header = ReadHeader(bytes);
        const std::string where = "its header" + At(offset);
        if (header.neverSynced && first) {
            return false;
        }
        if (!header.magic && !header.neverSynced) {
            return Fail(where + " does not begin with a journal's magic number");
        }
        if (first) {
            if (!CheckFirst(header, where)) {
                return false;
            }
            first_ = header;
        } else if (header.initialPages != first_.initialPages ||
                   header.sectorSize != first_.sectorSize || header.pageSize != first_.pageSize) {
            return Fail(where + " gives other sizes than the first header");
        }
        if (header.neverSynced) {
            return false;  // SQLite stops here, and so do the records it wrote
        }
        const std::uint64_t recordsStart = offset + context_.sectorSize;
        std::uint64_t count = header.records;
        if (count == kUpToTheEnd) {
            if (!first) {
                return Fail(where +
                            " counts its records up to the journal's end, "
                            "which only the first header may");
            }
            if ((end - recordsStart) % RecordSize() != 0) {
                return Fail("it ends within a page record (" + std::to_string(end) + " bytes)");
            }
            count = (end - recordsStart) / RecordSize();
        } else if (first && count == 0) {
            return Fail(where + " counts no page records");
        }
        const std::uint64_t fit = end > recordsStart ? (end - recordsStart) / RecordSize() : 0;
        if (count > fit) {
            return Fail(where + " counts " + std::to_string(count) + " page records, and " +
                        std::to_string(fit) + " fit in the journal's " + std::to_string(size_) +
                        " bytes");
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = recordsStart + i * RecordSize();
            std::uint8_t number[4];
            if (!Read(number, sizeof number, at)) {
                return false;
            }
            records_.push_back({at, BigEndian32(number), header.nonce});
        }
        recordsEnd_ = recordsStart + count * RecordSize();
        offset = NextHeader(recordsEnd_);
        // SQLite puts a super-journal name record right after the last
        // record, or at the next sector when it syncs in full.
        if (hasSuper_) {
            return superStart_ != recordsEnd_ && superStart_ != offset;
        }
        return recordsEnd_ != size_;
    }

    bool CheckFirst(const Header& header, const std::string& where) {
        if (header.sectorSize != context_.sectorSize) {
            return Fail(where + " gives a sector size of " + std::to_string(header.sectorSize) +
                        ", and the database's is " + std::to_string(context_.sectorSize));
        }
        if (header.pageSize != context_.pageSize) {
            return Fail(where + " gives a page size of " + std::to_string(header.pageSize) +
                        ", and the database's is " + std::to_string(context_.pageSize));
        }
        if (header.initialPages == 0 && context_.databasePages != 0) {
            return Fail(where +
                        " gives an initial database size of 0 pages, and the database holds " +
                        std::to_string(context_.databasePages));
        }
        return true;
    }

    // The pages the records name, and their checksums.
    bool CheckPages() {
        const std::uint32_t initial = first_.initialPages;
        // Each page up to the initial size is in the database or in a record.
        const auto beyond = std::count_if(records_.begin(), records_.end(), [&](const Record& r) {
            return r.page > context_.databasePages;
        });
        if (initial > context_.databasePages + static_cast<std::uint64_t>(beyond)) {
            return Fail("its header gives an initial database size of " + std::to_string(initial) +
                        " pages, and the database holds " + std::to_string(context_.databasePages) +
                        " and the journal " + std::to_string(beyond) + " more");
        }
        std::vector<bool> seen(std::size_t{initial} + 1);
        std::vector<std::uint8_t> image(context_.pageSize);
        for (const Record& record : records_) {
            const std::string where = "its page record" + At(record.offset) + " (page " +
                                      std::to_string(record.page) + ")";
            if (record.page == 0 || record.page > initial) {
                return Fail(where + " names a page outside the initial " + std::to_string(initial));
            }
            if (record.page == LockBytePage()) {
                return Fail(where + " names the lock-byte page");
            }
            if (seen[record.page]) {
                return Fail(where + " names a page that an earlier record holds");
            }
            seen[record.page] = true;
            std::uint8_t sum[4];
            if (!Read(image.data(), image.size(), record.offset + 4) ||
                !Read(sum, sizeof sum, record.offset + 4 + context_.pageSize)) {
                return false;
            }
            if (Checksum(record.nonce, image.data(), image.size()) != BigEndian32(sum)) {
                return Fail(where + " fails its checksum");
            }
        }
        return true;
    }

    const std::uint64_t size_;
    const JournalContext& context_;
    const JournalReader& read_;
    JournalVerdict verdict_;
    bool hasSuper_ = false;
    std::uint64_t superStart_ = 0;
    std::uint64_t recordsEnd_ = 0;  // of the last segment read
    Header first_;
    std::vector<Record> records_;
};

}  // namespace

JournalVerdict CheckJournal(std::uint64_t size, const JournalContext& context,
                            const JournalReader& read) {
    return Walk(size, context, read).Run();
}

bool MayBeHotJournal(const std::string& journal) noexcept {
    const int fd = ::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOENT;
    }
    std::uint8_t marks[12] = {};
    const ssize_t got = ::pread(fd, marks, sizeof marks, 0);
    ::close(fd);
    return got < 0 ||
           (got > 0 && marks[0] != 0 && !NeverSynced(marks, static_cast<std::size_t>(got)));
}

}  // namespace Norvak::storage
