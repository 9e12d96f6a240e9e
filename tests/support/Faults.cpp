#include "support/Faults.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/SystemCalls.h"
#include "storage/vfs/WrappedFile.h"
#include "support/VolatileDisk.h"

namespace Norvak::test {
namespace {

struct Plan {
    bool armed = false;
    Fault fault = Fault::IoError;
    long at = 0;
    long seen = 0;
    bool reached = false;
    bool reachedAuditLog = false;
};

Plan plan;
std::string auditLogName;

// True when SQLite's file `name` is the audit log or one beside it (its
// journal).
bool IsAuditLog(const char* name) {
    return name != nullptr && !auditLogName.empty() &&
           std::strstr(name, auditLogName.c_str()) != nullptr;
}

// Disk full: every write from the chosen one on fails.
bool DiskIsFull() {
    return plan.fault == Fault::DiskFull || plan.fault == Fault::ShortWrite;
}

// Counts one watched operation, made on the audit log's files when
// `onAuditLog`; true when it is to fail.
bool Fails(bool isWrite, bool onAuditLog = false) {
    if (!plan.armed || (plan.fault != Fault::IoError && !isWrite)) {
        return false;
    }
    ++plan.seen;
    const bool fails = DiskIsFull() ? plan.seen >= plan.at : plan.seen == plan.at;
    if (fails && !plan.reached) {
        plan.reachedAuditLog = onAuditLog;
    }
    plan.reached = plan.reached || fails;
    return fails;
}

// Fails a call of SQLite's VFS with `rc`, leaving errno as the system's
// layer leaves it when a system call fails.
int Failed(int rc) {
    errno = DiskIsFull() ? ENOSPC : EIO;
    return rc;
}

int WriteError() {
    return Failed(DiskIsFull() ? SQLITE_FULL : SQLITE_IOERR_WRITE);
}

// How much of a failing write of `amount` bytes reaches the file.
int PartWritten(int amount) {
    constexpr int kSector = 512;
    if (plan.seen != plan.at) {
        return 0;
    }
    switch (plan.fault) {
        case Fault::ShortWrite:
            return amount / 2;
        case Fault::TornWrite:
            return amount / 2 / kSector * kSector;
        default:
            return 0;
    }
}

// ---- Power loss ----

struct PowerPlan {
    bool armed = false;
    long at = 0;
    long syncs = 0;
    Cut cut = Cut::Clean;
};

PowerPlan power;
VolatileDisk disk;

// One more sync, or a rename before the sync of its folder: the power
// goes when it is the chosen one.
void SyncPoint() {
    if (++power.syncs == power.at) {
        disk.Cut(power.cut == Cut::Torn);
        _exit(kPowerCutStatus);
    }
}

// True when the file at `name` is in the folder the power-loss disk
// follows.
bool InFollowedFolder(const char* name) {
    struct stat status {};
    const std::string folder = std::filesystem::path(name).parent_path().string();
    return ::stat(folder.empty() ? "." : folder.c_str(), &status) == 0 &&
           disk.IsTheFolder(status.st_dev, status.st_ino);
}

// The inode of the file at `name` (relative to `folder`), or 0 when there
// is none.
ino_t InodeAt(int folder, const char* name) {
    struct stat status {};
    return name != nullptr && ::fstatat(folder, name, &status, 0) == 0 ? status.st_ino : 0;
}

// The file at `name` is about to go, removed or replaced.
void Going(int folder, const char* name) {
    if (power.armed) {
        if (const ino_t inode = InodeAt(folder, name)) {
            disk.Forget(inode);
        }
    }
}

// A sync of the file or folder behind descriptor `fd`, made by the platform
// layer: what the file holds now is kept (the platform layer's writes are
// not followed one by one), or the folder's entries as they are now.
void SyncedDescriptor(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode) && disk.IsTheFolder(status.st_dev, status.st_ino)) {
        disk.FolderSynced();
    }
    if (!S_ISREG(status.st_mode)) {
        return;
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    for (ssize_t got = 1; got > 0 && done<content.size(); done += got> 0 ? got : 0) {
        got = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    }
    content.resize(done);
    disk.Follow(status.st_ino, std::move(content));
}

// ---- SQLite: a VFS over the system's one ----

sqlite3_vfs* real = nullptr;

// A watched file: whether it belongs to the audit log, and its inode when
// the power-loss disk follows it.
struct WatchedFile : storage::WrappedFile {
    bool auditLog = false;
    ino_t inode = 0;
    // A journal SQLite made in the followed folder: its first sync also
    // syncs the folder, as SQLite's unix layer does, so that the journal is
    // found after a crash.
    bool syncsFolder = false;
};

ino_t Followed(sqlite3_file* file) {
    return power.armed ? reinterpret_cast<WatchedFile*>(file)->inode : 0;
}

// The whole content of an open file, or nullopt when it cannot be read.
std::optional<std::string> Content(sqlite3_file* file) {
    sqlite3_int64 size = 0;
    if (storage::ForwardFileSize(file, &size) != SQLITE_OK) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(size), '\0');
    if (size > 0 &&
        storage::ForwardRead(file, content.data(), static_cast<int>(size), 0) != SQLITE_OK) {
        return std::nullopt;
    }
    return content;
}

bool OnAuditLog(sqlite3_file* file) {
    return reinterpret_cast<WatchedFile*>(file)->auditLog;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Fails(false, OnAuditLog(file)) ? Failed(SQLITE_IOERR_READ)
                                          : storage::ForwardRead(file, buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (Fails(true, OnAuditLog(file))) {
        if (const int part = PartWritten(amount)) {
            storage::ForwardWrite(file, buffer, part, offset);
        }
        return WriteError();
    }
    const int rc = storage::ForwardWrite(file, buffer, amount, offset);
    if (rc == SQLITE_OK && Followed(file) != 0) {
        disk.Wrote(Followed(file), offset, buffer, static_cast<std::size_t>(amount));
    }
    return rc;
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    if (Fails(false, OnAuditLog(file))) {
        return Failed(SQLITE_IOERR_TRUNCATE);
    }
    const int rc = storage::ForwardTruncate(file, size);
    if (rc == SQLITE_OK && Followed(file) != 0) {
        disk.Truncated(Followed(file), size);
    }
    return rc;
}
int Sync(sqlite3_file* file, int flags) {
    if (Fails(false, OnAuditLog(file))) {
        return Failed(SQLITE_IOERR_FSYNC);
    }
    if (!power.armed) {
        return storage::ForwardSync(file, flags);
    }
    SyncPoint();
    auto* self = reinterpret_cast<WatchedFile*>(file);
    if (Followed(file) != 0) {
        disk.Synced(Followed(file));
    }
    if (self->syncsFolder) {
        self->syncsFolder = false;
        SyncPoint();
        disk.FolderSynced();
    }
    return SQLITE_OK;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Fails(false, OnAuditLog(file)) ? Failed(SQLITE_IOERR_FSTAT)
                                          : storage::ForwardFileSize(file, size);
}
int Lock(sqlite3_file* file, int level) {
    return Fails(false, OnAuditLog(file)) ? Failed(SQLITE_IOERR_LOCK)
                                          : storage::ForwardLock(file, level);
}

// The cipher VFS above uses no methods past version 1 (WrappingMethods).
constexpr sqlite3_io_methods kMethods = storage::WrappingMethods({
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
});

// The VFS-level calls may come with the cipher VFS as their first argument;
// they always pass the real VFS on.
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    if (Fails(false, IsAuditLog(name))) {
        file->pMethods = nullptr;
        return Failed(SQLITE_CANTOPEN);
    }
    auto* self = new (file) WatchedFile;
    self->auditLog = IsAuditLog(name);
    int rc = storage::OpenWrapped(real, name, self, flags, outFlags);
    if (rc != SQLITE_OK) {
        file->pMethods = nullptr;
        return rc;
    }
    self->base.pMethods = &kMethods;
    constexpr int kJournals =
        SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
    self->syncsFolder = power.armed && (flags & SQLITE_OPEN_CREATE) != 0 &&
                        (flags & kJournals) != 0 && InFollowedFolder(name);
    // Files removed on close hold nothing a power cut could keep.
    if (power.armed && (flags & SQLITE_OPEN_DELETEONCLOSE) == 0) {
        self->inode = InodeAt(AT_FDCWD, name);
        if (self->inode != 0 && !disk.Knows(self->inode)) {
            std::optional<std::string> content = Content(file);
            if (!content) {
                storage::ForwardClose(file);
                file->pMethods = nullptr;
                return SQLITE_CANTOPEN;
            }
            disk.Follow(self->inode, std::move(*content));
        }
    }
    return SQLITE_OK;
}
int Delete(sqlite3_vfs*, const char* name, int syncFolder) {
    if (Fails(false, IsAuditLog(name))) {
        return Failed(SQLITE_IOERR_DELETE);
    }
    Going(AT_FDCWD, name);
    const int rc = real->xDelete(real, name, syncFolder);
    if (rc == SQLITE_OK && power.armed && syncFolder != 0) {
        SyncPoint();
        if (InFollowedFolder(name)) {
            disk.FolderSynced();
        }
    }
    return rc;
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return Fails(false, IsAuditLog(name)) ? Failed(SQLITE_IOERR_ACCESS)
                                          : real->xAccess(real, name, flags, out);
}

// ---- The platform layer's system calls ----

platform::SystemCalls system;

int FailWith(int error) {
    errno = error;
    return -1;
}

int FaultyOpen(const char* path, int flags) {
    return Fails(false) ? FailWith(EIO) : system.open(path, flags);
}
ssize_t FaultyRead(int fd, void* buffer, size_t size) {
    return Fails(false) ? FailWith(EIO) : system.read(fd, buffer, size);
}
ssize_t FaultyWrite(int fd, const void* buffer, size_t size) {
    if (Fails(true)) {
        // A short write reports the part it wrote; the next one finds the
        // disk full.
        const int part = PartWritten(static_cast<int>(std::min<size_t>(size, 1 << 30)));
        if (part > 0) {
            const ssize_t written = system.write(fd, buffer, static_cast<size_t>(part));
            if (plan.fault == Fault::ShortWrite) {
                return written;
            }
        }
        return FailWith(DiskIsFull() ? ENOSPC : EIO);
    }
    return system.write(fd, buffer, size);
}
// A sync through the platform layer: with the power-loss disk armed, one
// more point where the power may go, and what it keeps is the disk's to say.
int FaultySync(int fd, int (*sync)(int)) {
    if (Fails(false)) {
        return FailWith(EIO);
    }
    if (!power.armed) {
        return sync(fd);
    }
    SyncPoint();
    SyncedDescriptor(fd);
    return 0;
}
int FaultyFdatasync(int fd) {
    return FaultySync(fd, system.fdatasync);
}
int FaultyFsync(int fd) {
    return FaultySync(fd, system.fsync);
}
int FaultyRenameat2(int fromFolder, const char* from, int toFolder, const char* to,
                    unsigned int flags) {
    if (Fails(false)) {
        return FailWith(EIO);
    }
    if (power.armed && (flags & RENAME_NOREPLACE) == 0 &&
        InodeAt(toFolder, to) != InodeAt(fromFolder, from)) {
        Going(toFolder, to);
    }
    const int rc = system.renameat2(fromFolder, from, toFolder, to, flags);
    // The power may go before the folder is synced: the rename is undone.
    if (rc == 0 && power.armed) {
        SyncPoint();
    }
    return rc;
}
int FaultyRename(const char* from, const char* to) {
    return FaultyRenameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}
int FaultyUnlink(const char* path) {
    if (Fails(false)) {
        return FailWith(EIO);
    }
    Going(AT_FDCWD, path);
    return system.unlink(path);
}
// Making a file takes room in its folder: a write.
int FaultyMkstemp(char* pattern) {
    if (Fails(true)) {
        return FailWith(DiskIsFull() ? ENOSPC : EIO);
    }
    return system.mkstemp(pattern);
}
int FaultyChmod(const char* path, mode_t mode) {
    return Fails(false) ? FailWith(EIO) : system.chmod(path, mode);
}

}  // namespace

const char* NameOf(Fault fault) {
    switch (fault) {
        case Fault::IoError:
            return "I/O error";
        case Fault::DiskFull:
            return "disk full";
        case Fault::ShortWrite:
            return "short write";
        case Fault::TornWrite:
            return "torn write";
    }
    return "?";
}

void InstallFaultInjection() {
    if (real != nullptr) {
        return;
    }
    real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) {
        throw std::runtime_error("SQLite has no default VFS");
    }
    const storage::VfsCalls faultCalls{
        .zName = "norvak-faults", .xOpen = Open, .xDelete = Delete, .xAccess = Access};
    static sqlite3_vfs vfs = storage::WrappingVfs<WatchedFile>(*real, faultCalls);
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) {
        throw std::runtime_error("cannot register the fault VFS");
    }

    platform::SystemCalls& calls = platform::System();
    system = calls;
    calls = {FaultyOpen,   FaultyRead,      FaultyWrite,  FaultyFdatasync, FaultyFsync,
             FaultyRename, FaultyRenameat2, FaultyUnlink, FaultyMkstemp,   FaultyChmod};
}

std::error_code ReasonOf(Fault fault) {
    const bool full = fault == Fault::DiskFull || fault == Fault::ShortWrite;
    return std::make_error_code(full ? std::errc::no_space_on_device : std::errc::io_error);
}

void ArmFault(Fault fault, long at) {
    plan = Plan{true, fault, at, 0, false, false};
}

void WatchAuditLog(const std::string& name) {
    auditLogName = name;
}

bool FaultReachedAuditLog() {
    return plan.reachedAuditLog;
}

const char* NameOf(Cut cut) {
    return cut == Cut::Clean ? "clean cut" : "torn write";
}

void ArmPowerLoss(const std::string& folder, long at, Cut cut) {
    power = PowerPlan{true, at, 0, cut};
    disk = VolatileDisk(folder);
}

void CutPower() {
    disk.Cut(power.cut == Cut::Torn);
}

long FaultPointsSeen() {
    return plan.seen;
}

bool ClearFault() {
    const bool reached = plan.reached;
    plan = Plan{};
    return reached;
}

}  // namespace Norvak::test
