#include "support/Faults.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "platform/SystemCalls.h"
#include "storage/WrappedFile.h"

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

// Counts one watched operation, made on the audit log's files when
// `onAuditLog`; true when it is to fail.
bool Fails(bool isWrite, bool onAuditLog = false) {
    if (!plan.armed || (plan.fault == Fault::DiskFull && !isWrite)) {
        return false;
    }
    ++plan.seen;
    const bool fails = plan.fault == Fault::DiskFull ? plan.seen >= plan.at : plan.seen == plan.at;
    if (fails && !plan.reached) {
        plan.reachedAuditLog = onAuditLog;
    }
    plan.reached = plan.reached || fails;
    return fails;
}

int WriteError() {
    return plan.fault == Fault::DiskFull ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

// ---- SQLite: a VFS over the system's one ----

sqlite3_vfs* real = nullptr;

// A watched file: whether it belongs to the audit log.
struct WatchedFile : storage::WrappedFile {
    bool auditLog = false;
};

bool OnAuditLog(sqlite3_file* file) {
    return reinterpret_cast<WatchedFile*>(file)->auditLog;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Fails(false, OnAuditLog(file)) ? SQLITE_IOERR_READ
                                          : storage::ForwardRead(file, buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    return Fails(true, OnAuditLog(file)) ? WriteError()
                                         : storage::ForwardWrite(file, buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return Fails(false, OnAuditLog(file)) ? SQLITE_IOERR_TRUNCATE
                                          : storage::ForwardTruncate(file, size);
}
int Sync(sqlite3_file* file, int flags) {
    return Fails(false, OnAuditLog(file)) ? SQLITE_IOERR_FSYNC : storage::ForwardSync(file, flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Fails(false, OnAuditLog(file)) ? SQLITE_IOERR_FSTAT
                                          : storage::ForwardFileSize(file, size);
}
int Lock(sqlite3_file* file, int level) {
    return Fails(false, OnAuditLog(file)) ? SQLITE_IOERR_LOCK : storage::ForwardLock(file, level);
}

// Version 1 methods: the cipher VFS above uses no others.
const sqlite3_io_methods kMethods = {1,
                                     storage::ForwardClose,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     storage::ForwardUnlock,
                                     storage::ForwardCheckReservedLock,
                                     storage::ForwardFileControl,
                                     storage::ForwardSectorSize,
                                     storage::ForwardDeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// The VFS-level calls may come with the cipher VFS as their first argument;
// they always pass the real VFS on.
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    if (Fails(false, IsAuditLog(name))) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    auto* self = new (file) WatchedFile;
    self->auditLog = IsAuditLog(name);
    int rc = storage::OpenWrapped(real, name, self, flags, outFlags);
    if (rc != SQLITE_OK) {
        file->pMethods = nullptr;
        return rc;
    }
    self->base.pMethods = &kMethods;
    return SQLITE_OK;
}
int Delete(sqlite3_vfs*, const char* name, int syncFolder) {
    return Fails(false, IsAuditLog(name)) ? SQLITE_IOERR_DELETE
                                          : real->xDelete(real, name, syncFolder);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return Fails(false, IsAuditLog(name)) ? SQLITE_IOERR_ACCESS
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
        return FailWith(plan.fault == Fault::DiskFull ? ENOSPC : EIO);
    }
    return system.write(fd, buffer, size);
}
int FaultyFdatasync(int fd) {
    return Fails(false) ? FailWith(EIO) : system.fdatasync(fd);
}
int FaultyFsync(int fd) {
    return Fails(false) ? FailWith(EIO) : system.fsync(fd);
}
int FaultyRename(const char* from, const char* to) {
    return Fails(false) ? FailWith(EIO) : system.rename(from, to);
}
int FaultyRenameat2(int fromFolder, const char* from, int toFolder, const char* to,
                    unsigned int flags) {
    return Fails(false) ? FailWith(EIO) : system.renameat2(fromFolder, from, toFolder, to, flags);
}
int FaultyUnlink(const char* path) {
    return Fails(false) ? FailWith(EIO) : system.unlink(path);
}
// Making a file takes room in its folder: a write.
int FaultyMkstemp(char* pattern) {
    if (Fails(true)) {
        return FailWith(plan.fault == Fault::DiskFull ? ENOSPC : EIO);
    }
    return system.mkstemp(pattern);
}
int FaultyChmod(const char* path, mode_t mode) {
    return Fails(false) ? FailWith(EIO) : system.chmod(path, mode);
}

}  // namespace

const char* NameOf(Fault fault) {
    return fault == Fault::IoError ? "I/O error" : "disk full";
}

void InstallFaultInjection() {
    if (real != nullptr) {
        return;
    }
    real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) {
        throw std::runtime_error("SQLite has no default VFS");
    }
    static sqlite3_vfs vfs = *real;
    vfs.szOsFile = storage::WrappedFileSize<WatchedFile>(real);
    vfs.pNext = nullptr;
    vfs.zName = "norvak-faults";
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) {
        throw std::runtime_error("cannot register the fault VFS");
    }

    platform::SystemCalls& calls = platform::System();
    system = calls;
    calls = {FaultyOpen,   FaultyRead,      FaultyWrite,  FaultyFdatasync, FaultyFsync,
             FaultyRename, FaultyRenameat2, FaultyUnlink, FaultyMkstemp,   FaultyChmod};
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

bool ClearFault() {
    const bool reached = plan.reached;
    plan = Plan{};
    return reached;
}

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace Norvak::test
