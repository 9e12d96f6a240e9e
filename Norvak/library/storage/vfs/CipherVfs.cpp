#include "storage/vfs/CipherVfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/files/Files.h"
#include "storage/vfs/GuardedOpen.h"
#include "storage/vfs/HeldWrites.h"
#include "storage/vfs/JournalCheck.h"
#include "storage/vfs/JournalPages.h"
#include "storage/vfs/ReadAhead.h"
#include "storage/vfs/ShortName.h"
#include "storage/vfs/WrappedFile.h"

namespace Norvak::storage {
namespace {

thread_local const Block* pendingKey = nullptr;

// The errno of the first file operation on this thread that failed because
// a system call did, since ForgetSystemFailure; 0 for none.
thread_local int systemFailure = 0;

// What is wrong with the last hot journal refused on this thread, since
// ForgetSystemFailure; empty for none.
thread_local std::string refusedJournal;

// Any path the system takes, less room for the names SQLite derives from a
// database's (a journal's, a super-journal's): ShortName carries the long
// ones past the base VFS's shorter limit.
constexpr int kLongestPath = PATH_MAX - 1;

// True when `result` reports that a file could not be opened, read, written
// or synced, which the system says why. A short read (the file ends there),
// a file already gone when deleted, memory running out and a link refused
// are not.
bool IsSystemFailure(int result) {
    switch (result) {
        case SQLITE_IOERR_SHORT_READ:
        case SQLITE_IOERR_DELETE_NOENT:
        case SQLITE_IOERR_NOMEM:
        case SQLITE_CANTOPEN_SYMLINK:
            return false;
        case SQLITE_READONLY_DIRECTORY:
            return true;
        default:
            break;
    }
    const int primary = result & 0xff;
    return primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL;
}

// Every file operation starts with errno 0 and ends here: a failure that
// no system call caused leaves errno 0, so no older errno is taken for its
// reason.
int Noted(int result) noexcept {
    if (result != SQLITE_OK && systemFailure == 0 && errno != 0 && IsSystemFailure(result)) {
        systemFailure = errno;
    }
    return result;
}

sqlite3_vfs* BaseVfs() {
    static sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    return base;
}

// One open file, wrapping the base VFS's file.
struct CipherFile : WrappedFile {
    explicit CipherFile(const char* name) : name(name) {}

    // The name the base VFS knows the file by; it keeps a pointer to it.
    ShortName name;
    // Main database: owns the cipher (null for a plain file).
    std::unique_ptr<PageCipher> cipher;
    std::size_t pageSize = 0;
    // Rollback journal: the database whose pages it holds, and which of
    // the writes to it are page images.
    CipherFile* database = nullptr;
    JournalPages journalPages;
    std::vector<std::uint8_t> scratch;
    // Told of every read and every write SQLite makes (MeterFile), by
    // Metered; none when null.
    const FileMeter* meters[2] = {};

    PageCipher* Cipher() const { return database != nullptr ? database->Cipher() : cipher.get(); }

    // Writes wait here and reach the file in a few large writes.
    HeldWrites held;

    int Flush() { return held.Flush(inner); }

    // Writes `amount` bytes at `offset`; `encrypt(in, out)` puts them,
    // enciphered or as they are, where they wait to be written.
    template <typename Encrypt>
    int BufferedWrite(const void* buffer, int amount, sqlite3_int64 offset, Encrypt encrypt) {
        int rc = SQLITE_OK;
        std::uint8_t* slot = held.Slot(inner, amount, offset, rc);
        if (slot == nullptr && rc != SQLITE_OK) {
            return rc;
        }
        const bool straightAway = slot == nullptr;
        if (straightAway) {
            slot = Scratch(static_cast<std::size_t>(amount));
        }
        encrypt(static_cast<const std::uint8_t*>(buffer), slot);
        return straightAway ? inner->pMethods->xWrite(inner, slot, amount, offset) : SQLITE_OK;
    }

    int InnerRead(void* buffer, int amount, sqlite3_int64 offset) {
        // After lost writes the file holds pages SQLite believes replaced.
        int rc = held.Failure() != SQLITE_OK    ? held.Failure()
                 : held.Touches(offset, amount) ? Flush()
                                                : SQLITE_OK;
        return rc != SQLITE_OK ? rc : inner->pMethods->xRead(inner, buffer, amount, offset);
    }
    int InnerWrite(const void* buffer, int amount, sqlite3_int64 offset) {
        return BufferedWrite(buffer, amount, offset,
                             [amount](const std::uint8_t* in, std::uint8_t* out) {
                                 std::memcpy(out, in, static_cast<std::size_t>(amount));
                             });
    }

    std::uint8_t* Scratch(std::size_t size) {
        if (scratch.size() < size) {
            scratch.resize(size);
        }
        return scratch.data();
    }

    // Reads and decrypts page `page` (1-based) into `out`. A page that lies
    // wholly or partly past the end of the file reads as zeros.
    int ReadPage(std::uint32_t page, std::uint8_t* out) {
        const std::uint8_t* raw = out;
        int rc = ReadRawPage(page, out, raw);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            std::memset(out, 0, pageSize);
            return rc;
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        cipher->Decrypt(page, raw, out, pageSize);
        return SQLITE_OK;
    }

    ReadAhead readAhead;

    // Reads the raw (encrypted) page `page`: into `out`, or, when read-ahead
    // holds it, nowhere; `raw` is then set to where it lies.
    int ReadRawPage(std::uint32_t page, std::uint8_t* out, const std::uint8_t*& raw) {
        const bool sequential = readAhead.Follows(page);
        if (const std::uint8_t* held = readAhead.Find(page, pageSize)) {
            raw = held;
            return SQLITE_OK;
        }
        const sqlite3_int64 offset = sqlite3_int64{page - 1} * pageSize;
        sqlite3_int64 fileSize = 0;
        const std::size_t window = std::max<std::size_t>(1, ReadAhead::kBytes / pageSize);
        if (sequential && window > 1 && inner->pMethods->xFileSize(inner, &fileSize) == SQLITE_OK &&
            fileSize > offset) {
            const auto whole = static_cast<std::size_t>((fileSize - offset) / pageSize);
            const std::size_t count = std::min(window, whole);
            if (count > 1) {
                std::uint8_t* room = readAhead.Room(count * pageSize);
                int rc = InnerRead(room, static_cast<int>(count * pageSize), offset);
                if (rc != SQLITE_OK) {
                    return rc;
                }
                readAhead.Hold(page, static_cast<std::uint32_t>(count));
                raw = room;
                return SQLITE_OK;
            }
        }
        return InnerRead(out, static_cast<int>(pageSize), offset);
    }

    // Learns the page size from page 1 when it is not yet known.
    void LearnPageSize() {
        std::uint8_t head[32];
        if (InnerRead(head, sizeof head, 0) == SQLITE_OK) {
            if (auto size = cipher->PageSizeOfFirstPage(head, sizeof head)) {
                pageSize = *size;
            }
        }
    }

    // True when page 1 of this database file holds a database header for
    // this connection: decrypted under its key, or in the clear for a plain
    // file.
    bool HasReadableHeader() {
        if (cipher) {
            if (pageSize == 0) {
                LearnPageSize();
            }
            return pageSize != 0;
        }
        static constexpr char kMagic[16] = "SQLite format 3";
        char head[sizeof kMagic];
        return InnerRead(head, sizeof head, 0) == SQLITE_OK &&
               std::memcmp(head, kMagic, sizeof kMagic) == 0;
    }

    // A read when page 1 does not decrypt to a database header (wrong key,
    // not a database, empty file): page 1's leading bytes decrypt as a CBC
    // prefix, which gives SQLite garbage it rejects as "not a database". An
    // empty or too short file reads as zeros, an empty database.
    int ReadWithoutHeader(std::uint8_t* out, int amount, sqlite3_int64 offset) {
        constexpr sqlite3_int64 kLargestPage = 65536;
        if (offset + amount > kLargestPage) {
            return SQLITE_IOERR_READ;
        }
        auto span = static_cast<std::size_t>((offset + amount + 15) / 16 * 16);
        std::uint8_t* raw = Scratch(span);
        int rc = InnerRead(raw, static_cast<int>(span), 0);
        if (rc == SQLITE_IOERR_SHORT_READ) {
            std::memset(out, 0, amount);
            return rc;
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        cipher->Decrypt(1, raw, span);
        std::memcpy(out, raw + offset, amount);
        return SQLITE_OK;
    }

    int ReadDatabase(void* buffer, int amount, sqlite3_int64 offset) {
        if (pageSize == 0) {
            LearnPageSize();
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        if (pageSize == 0) {
            return ReadWithoutHeader(out, amount, offset);
        }
        auto first = static_cast<std::uint32_t>(offset / pageSize) + 1;
        if (offset % pageSize == 0 && static_cast<std::size_t>(amount) == pageSize) {
            return ReadPage(first, out);
        }
        // Part of a page or a range across pages: decrypt each covering page.
        int result = SQLITE_OK;
        std::uint8_t* page = Scratch(pageSize);
        sqlite3_int64 end = offset + amount;
        for (std::uint32_t number = first;
             sqlite3_int64{number - 1} * static_cast<sqlite3_int64>(pageSize) < end; ++number) {
            int rc = ReadPage(number, page);
            if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
                return rc;
            }
            if (rc != SQLITE_OK) {
                result = rc;
            }
            sqlite3_int64 pageStart = sqlite3_int64{number - 1} * pageSize;
            sqlite3_int64 from = std::max(offset, pageStart);
            sqlite3_int64 to = std::min<sqlite3_int64>(end, pageStart + pageSize);
            std::memcpy(out + (from - offset), page + (from - pageStart), to - from);
        }
        return result;
    }

    int WriteDatabase(const void* buffer, int amount, sqlite3_int64 offset) {
        // SQLite writes database files in whole pages only; the size of each
        // write is the page size.
        auto size = static_cast<std::size_t>(amount);
        if (!IsValidPageSize(size) || offset % amount != 0) {
            return SQLITE_IOERR_WRITE;
        }
        pageSize = size;
        const auto page = static_cast<std::uint32_t>(offset / amount) + 1;
        return BufferedWrite(buffer, amount, offset,
                             [&](const std::uint8_t* in, std::uint8_t* out) {
                                 cipher->Encrypt(page, in, out, size);
                             });
    }

    int WriteJournal(const void* buffer, int amount, sqlite3_int64 offset) {
        const std::optional<std::uint32_t> page =
            journalPages.ImageOf(buffer, amount, offset, LockBytePage(database->pageSize));
        if (!page) {
            return InnerWrite(buffer, amount, offset);
        }
        return BufferedWrite(
            buffer, amount, offset, [&](const std::uint8_t* in, std::uint8_t* out) {
                Cipher()->Encrypt(*page, in, out, static_cast<std::size_t>(amount));
            });
    }

    // The database's page size: as its page 1 gives it; 0 when that is not
    // to be read under this connection's key.
    std::size_t PageSize() {
        if (!HasReadableHeader()) {
            return 0;
        }
        if (cipher) {
            return pageSize;
        }
        std::uint8_t field[2];
        if (InnerRead(field, sizeof field, 16) != SQLITE_OK) {
            return 0;
        }
        const std::size_t size = field[0] << 8 | field[1];
        return size == 1 ? 65536 : size;
    }

    // The sector size SQLite's pager gives its journal headers for this
    // database file.
    std::uint32_t PagerSectorSize() const {
        constexpr int kSmallest = 32;
        constexpr int kLargest = 0x10000;
        constexpr int kPowerSafe = 512;
        if ((inner->pMethods->xDeviceCharacteristics(inner) & SQLITE_IOCAP_POWERSAFE_OVERWRITE) !=
            0) {
            return kPowerSafe;
        }
        const int size = inner->pMethods->xSectorSize(inner);
        return static_cast<std::uint32_t>(size < kSmallest  ? kPowerSafe
                                          : size > kLargest ? kLargest
                                                            : size);
    }

    // For a hot journal that SQLite is about to play back, under the
    // database's exclusive lock: SQLITE_OK when it is whole and consistent
    // with its database (JournalCheck.h). SQLITE_NOTADB when the database
    // does not read under this connection's key: SQLite would cut the file
    // to the journal's initial size before its first page image failed to
    // read (ReadJournal), and the journal is kept for a connection with the
    // right key. Otherwise SQLITE_IOERR_CORRUPTFS, with what is wrong kept
    // on the thread (RefusedJournal), or the failure of a read.
    int CheckBeforePlayback(const char* path) {
        JournalContext context;
        context.pageSize = database->PageSize();
        if (!IsValidPageSize(context.pageSize)) {
            return SQLITE_NOTADB;
        }
        sqlite3_int64 databaseSize = 0;
        sqlite3_int64 size = 0;
        int rc = database->inner->pMethods->xFileSize(database->inner, &databaseSize);
        if (rc == SQLITE_OK) {
            rc = inner->pMethods->xFileSize(inner, &size);
        }
        if (rc != SQLITE_OK) {
            return rc;
        }
        context.databasePages = static_cast<std::uint64_t>(databaseSize) / context.pageSize;
        context.sectorSize = database->PagerSectorSize();
        context.longestSuperName = kLongestPath;
        const JournalVerdict verdict =
            CheckJournal(static_cast<std::uint64_t>(size), context,
                         [this](std::uint8_t* out, std::size_t amount, std::uint64_t offset) {
                             return ReadJournal(out, static_cast<int>(amount),
                                                static_cast<sqlite3_int64>(offset));
                         });
        if (verdict.readFailure != SQLITE_OK) {
            return verdict.readFailure;
        }
        if (verdict.fault.empty()) {
            return SQLITE_OK;
        }
        refusedJournal = std::string("the journal ") + path +
                         " is damaged, so it was not rolled back and neither it nor its "
                         "database was changed: " +
                         verdict.fault;
        errno = 0;
        return SQLITE_IOERR_CORRUPTFS;
    }

    int ReadJournal(void* buffer, int amount, sqlite3_int64 offset) {
        // Page images are the only page-sized reads of a journal; the page
        // number stands in the 4 bytes before each.
        if (!IsValidPageSize(static_cast<std::size_t>(amount)) || offset < 4) {
            return InnerRead(buffer, amount, offset);
        }
        // A connection that cannot read the database (another key, or none)
        // gets no page image: it would take the image's failing checksum for
        // the end of the journal, delete the journal, and leave a hot
        // journal's interrupted transaction half written in the file. The
        // error keeps the journal for a connection with the right key.
        if (!database->HasReadableHeader()) {
            return SQLITE_NOTADB;
        }
        if (Cipher() == nullptr) {
            return InnerRead(buffer, amount, offset);
        }
        std::uint8_t number[4];
        int rc = InnerRead(number, sizeof number, offset - 4);
        if (rc == SQLITE_OK) {
            rc = InnerRead(buffer, amount, offset);
        }
        if (rc == SQLITE_OK && BigEndian32(number) != LockBytePage(database->pageSize)) {
            Cipher()->Decrypt(BigEndian32(number), static_cast<std::uint8_t*>(buffer), amount);
        }
        return rc;
    }
};

CipherFile* Self(sqlite3_file* file) {
    return reinterpret_cast<CipherFile*>(file);
}

// No C++ exception may unwind through SQLite's C frames: a callback that
// runs out of memory, or fails in any other way that throws, reports it as
// SQLite's error code instead.
// Each also notes why it failed.
template <auto Method, int Failure, typename... Arguments>
int Guarded(sqlite3_file* file, Arguments... arguments) noexcept {
    errno = 0;
    try {
        return Noted(Method(file, arguments...));
    } catch (const std::bad_alloc&) {
        return SQLITE_IOERR_NOMEM;
    } catch (...) {
        return Failure;
    }
}

int Flush(sqlite3_file* file) {
    return Self(file)->Flush();
}

int Close(sqlite3_file* file) noexcept {
    int flushed = Guarded<Flush, SQLITE_IOERR_WRITE>(file);
    // The base file is closed whatever the flush did, so no descriptor is
    // left behind.
    int rc = ForwardClose(file);
    Self(file)->~CipherFile();
    return flushed != SQLITE_OK ? flushed : rc;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    CipherFile* self = Self(file);
    if (self->database != nullptr) {
        return self->ReadJournal(buffer, amount, offset);
    }
    const int rc = self->cipher ? self->ReadDatabase(buffer, amount, offset)
                                : self->InnerRead(buffer, amount, offset);
    const FileMeter* meter = self->meters[static_cast<int>(Metered::Reads)];
    return rc == SQLITE_OK && meter != nullptr && !(*meter)(amount) ? SQLITE_IOERR_READ : rc;
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    CipherFile* self = Self(file);
    if (const FileMeter* meter = self->meters[static_cast<int>(Metered::Writes)]) {
        (*meter)(amount);
    }
    self->readAhead.DropUnder(amount, offset, self->pageSize);
    if (self->Cipher() == nullptr) {
        return self->InnerWrite(buffer, amount, offset);
    }
    return self->database != nullptr ? self->WriteJournal(buffer, amount, offset)
                                     : self->WriteDatabase(buffer, amount, offset);
}

// The rest goes to the base VFS's file once the held writes are out,
// with the read-ahead dropped where the file may change under it.
template <auto Forward, typename... Arguments>
int AfterFlush(sqlite3_file* file, Arguments... arguments) {
    int rc = Self(file)->Flush();
    return rc != SQLITE_OK ? rc : Forward(file, arguments...);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    Self(file)->readAhead.Drop();
    return AfterFlush<ForwardTruncate>(file, size);
}
int Lock(sqlite3_file* file, int level) {
    // Pages read before the lock was taken (the header read at open) may be
    // stale once another connection has written.
    if (level == SQLITE_LOCK_SHARED) {
        Self(file)->readAhead.Drop();
    }
    return ForwardLock(file, level);
}
int Unlock(sqlite3_file* file, int level) {
    CipherFile* self = Self(file);
    const int flushed = self->Flush();
    // The lock is given up even when the flush failed: the next to take it
    // finds the hot journal and rolls back what was lost.
    const int rc = ForwardUnlock(file, level);
    if (level == SQLITE_LOCK_NONE) {
        self->readAhead.Drop();
        self->held.Recover();
    }
    return flushed != SQLITE_OK ? flushed : rc;
}

// A database file that is no longer the file at its path (renamed over or
// removed while open) is told that another holds its reserved lock, so that
// SQLite never takes a journal at that path for a hot one of its own: that
// journal is the new file's, and rolling it back into the old one would
// delete it from under its writer. A write transaction on the old file
// finds it moved (HasMoved, Database.h) and starts again on the new one.
int CheckReservedLock(sqlite3_file* file, int* out) {
    const int rc = ForwardCheckReservedLock(file, out);
    int moved = 0;
    if (rc == SQLITE_OK && *out == 0 &&
        ForwardFileControl(file, SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
        *out = 1;
    }
    return rc;
}

// The sector size and device characteristics are the base file's.
constexpr sqlite3_io_methods kMethods = WrappingMethods({
    .xClose = Close,
    .xRead = Guarded<Read, SQLITE_IOERR_READ, void*, int, sqlite3_int64>,
    .xWrite = Guarded<Write, SQLITE_IOERR_WRITE, const void*, int, sqlite3_int64>,
    .xTruncate = Guarded<Truncate, SQLITE_IOERR_TRUNCATE, sqlite3_int64>,
    .xSync = Guarded<AfterFlush<ForwardSync, int>, SQLITE_IOERR_FSYNC, int>,
    .xFileSize =
        Guarded<AfterFlush<ForwardFileSize, sqlite3_int64*>, SQLITE_IOERR_FSTAT, sqlite3_int64*>,
    .xLock = Guarded<Lock, SQLITE_IOERR_LOCK, int>,
    .xUnlock = Guarded<Unlock, SQLITE_IOERR_UNLOCK, int>,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = Guarded<AfterFlush<ForwardFileControl, int, void*>, SQLITE_IOERR, int, void*>,
});

// True when the journal at `journal` may hold pages to roll back into the
// database at `database`: it is owned by the database's owner or by this
// process's user, and grants no write access to group or others that the
// database does not grant. Anything else was put there by someone who
// could not write the database, and rolling it back would let them.
bool IsTrustedJournal(const char* journal, const char* database) {
    struct stat journalStatus {};
    struct stat databaseStatus {};
    if (::lstat(journal, &journalStatus) != 0) {
        return true;  // none yet: this open makes it
    }
    if (::stat(database, &databaseStatus) != 0) {
        return false;
    }
    constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
    const bool owner =
        journalStatus.st_uid == databaseStatus.st_uid || journalStatus.st_uid == ::geteuid();
    return owner && (journalStatus.st_mode & kOthersWrite & ~databaseStatus.st_mode) == 0;
}

int OpenFile(sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    // A write-ahead log would hold page images in the clear, so a keyed
    // database keeps to its rollback journal.
    if ((flags & SQLITE_OPEN_WAL) != 0 && Self(sqlite3_database_file_object(name))->cipher) {
        return SQLITE_CANTOPEN;
    }
    auto* self = new (file) CipherFile(name);
    const bool journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    const bool checked = (flags & SQLITE_OPEN_MAIN_DB) != 0 || journal;
    // A database or journal reached through a link planted in a shared
    // folder would be another file than the one asked for. Checked before
    // the open, which would create a file where a dangling link points, and
    // after it, for a link put there in between; the open itself follows no
    // link and opens regular files only (GuardedOpen.h).
    // A link refused is no system call's failure: it leaves errno 0.
    // A journal refused as untrusted gives EPERM as its reason, so that whoever
    // cannot read the database learns why.
    auto refusal = [&] {
        if (platform::IsSymbolicLink(self->name.get())) {
            errno = 0;
            return SQLITE_CANTOPEN_SYMLINK;
        }
        // A cold journal that SQLite only looks at (its first byte) holds
        // nothing to roll back.
        const bool lookOnly = (flags & SQLITE_OPEN_READONLY) != 0;
        if (journal && (!lookOnly || MayBeHotJournal(self->name.get())) &&
            !IsTrustedJournal(self->name.get(),
                              Self(sqlite3_database_file_object(name))->name.get())) {
            errno = EPERM;
            return SQLITE_CANTOPEN;
        }
        return SQLITE_OK;
    };
    if (const int refused = checked ? refusal() : SQLITE_OK) {
        self->~CipherFile();
        return refused;
    }
    // A shortened name is a plain path, with none of the parameters that
    // SQLite keeps behind the names it hands out.
    const int baseFlags = self->name.shortened() ? flags & ~SQLITE_OPEN_URI : flags;
    int rc = SQLITE_OK;
    {
        const GuardedOpen guard(self->name.get());
        rc = OpenWrapped(BaseVfs(), self->name.get(), self, baseFlags, outFlags);
    }
    if (rc == SQLITE_OK && checked) {
        if (const int refused = refusal()) {
            self->inner->pMethods->xClose(self->inner);
            rc = refused;
        }
    }
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) != 0 && pendingKey != nullptr) {
        try {
            self->cipher = std::make_unique<PageCipher>(*pendingKey);
        } catch (...) {
            self->inner->pMethods->xClose(self->inner);
            rc = SQLITE_NOMEM;
        }
    }
    if (rc != SQLITE_OK) {
        self->~CipherFile();
        return rc;
    }
    if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) {
        self->database = Self(sqlite3_database_file_object(name));
        // SQLite opens a journal read-write without creating it only to play
        // it back, once it found it hot and took the database's exclusive
        // lock.
        const bool playback =
            (flags & SQLITE_OPEN_READWRITE) != 0 && (flags & SQLITE_OPEN_CREATE) == 0;
        if (const int refused = playback ? self->CheckBeforePlayback(name) : SQLITE_OK) {
            self->inner->pMethods->xClose(self->inner);
            self->~CipherFile();
            return refused;
        }
    }
    self->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
         int* outFlags) noexcept {
    file->pMethods = nullptr;
    errno = 0;
    try {
        return Noted(OpenFile(name, file, flags, outFlags));
    } catch (...) {
        return SQLITE_NOMEM;
    }
}

// SQLite resolves links in a path here, before it opens the file, so a
// database path whose last part is a link is refused here. Links in the
// folders above it are the system's to keep (a home folder may be one).
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) noexcept {
    errno = 0;
    try {
        const int rc = Noted(BaseVfs()->xFullPathname(BaseVfs(), name, size, out));
        return rc == SQLITE_OK_SYMLINK && platform::IsSymbolicLink(name) ? SQLITE_CANTOPEN_SYMLINK
                                                                         : rc;
    } catch (...) {
        return SQLITE_NOMEM;
    }
}

int Delete(sqlite3_vfs*, const char* name, int syncFolder) noexcept {
    errno = 0;
    try {
        const ShortName shortName(name);
        return Noted(BaseVfs()->xDelete(BaseVfs(), shortName.get(), syncFolder));
    } catch (...) {
        return SQLITE_IOERR_DELETE;
    }
}

int Access(sqlite3_vfs*, const char* name, int flags, int* result) noexcept {
    errno = 0;
    try {
        const ShortName shortName(name);
        return Noted(BaseVfs()->xAccess(BaseVfs(), shortName.get(), flags, result));
    } catch (...) {
        return SQLITE_IOERR_ACCESS;
    }
}

}  // namespace

const char* CipherVfsName() {
    static constexpr const char* kName = "norvak-cipher";
    static std::once_flag registered;
    std::call_once(registered, [] {
        const VfsCalls calls{.mxPathname = kLongestPath,
                             .zName = kName,
                             .xOpen = Open,
                             .xDelete = Delete,
                             .xAccess = Access,
                             .xFullPathname = FullPathname};
        static sqlite3_vfs vfs = WrappingVfs<CipherFile>(*BaseVfs(), calls);
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}

namespace {

// The database file `schema` of `connection` as the cipher VFS opened it;
// null when it is not one it opened.
CipherFile* OpenedFile(sqlite3* connection, const char* schema) {
    sqlite3_file* file = nullptr;
    return sqlite3_file_control(connection, schema, SQLITE_FCNTL_FILE_POINTER, &file) ==
                       SQLITE_OK &&
                   file != nullptr && file->pMethods == &kMethods
               ? Self(file)
               : nullptr;
}

}  // namespace

int ReadAsStored(sqlite3* connection, void* buffer, int amount, sqlite3_int64 offset) {
    CipherFile* file = OpenedFile(connection, "main");
    return file != nullptr ? file->InnerRead(buffer, amount, offset) : SQLITE_MISUSE;
}

bool MeterFile(sqlite3* connection, const char* schema, Metered what, const FileMeter* meter) {
    CipherFile* file = OpenedFile(connection, schema);
    if (file != nullptr) {
        file->meters[static_cast<int>(what)] = meter;
    }
    return file != nullptr;
}

void ForgetSystemFailure() noexcept {
    systemFailure = 0;
    refusedJournal.clear();
}

const std::string& RefusedJournal() noexcept {
    return refusedJournal;
}

std::error_code SystemReason(int result) noexcept {
    // A lock another connection holds past the busy timeout, and memory
    // running out, are the system's reasons too, whatever errno was left.
    switch (result & 0xff) {
        case SQLITE_BUSY:
            return std::make_error_code(std::errc::device_or_resource_busy);
        case SQLITE_NOMEM:
            return std::make_error_code(std::errc::not_enough_memory);
        default:
            break;
    }
    if (result == SQLITE_IOERR_NOMEM) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    if (systemFailure == 0 || !IsSystemFailure(result)) {
        return {};
    }
    return {systemFailure, std::generic_category()};
}

int KeptSystemFailure() noexcept {
    return systemFailure;
}

void KeepSystemFailure(int error) noexcept {
    systemFailure = error;
}

ScopedDatabaseKey::ScopedDatabaseKey(const Block* key) : previous_(pendingKey) {
    pendingKey = key;
}

ScopedDatabaseKey::~ScopedDatabaseKey() {
    pendingKey = previous_;
}

}  // namespace Norvak::storage
