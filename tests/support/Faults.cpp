#include "support/Faults.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "platform/SystemCalls.h"

namespace Norvak::test {
namespace {

struct Plan {
    bool armed = false;
    Fault fault = Fault::IoError;
    long at = 0;
    long seen = 0;
    bool reached = false;
};

Plan plan;

// Counts one watched operation; true when it is to fail.
bool Fails(bool isWrite) {
    if (!plan.armed || (plan.fault == Fault::DiskFull && !isWrite)) {
        return false;
    }
    ++plan.seen;
    const bool fails = plan.fault == Fault::DiskFull ? plan.seen >= plan.at : plan.seen == plan.at;
    plan.reached = plan.reached || fails;
    return fails;
}

int WriteError() {
    return plan.fault == Fault::DiskFull ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

// ---- SQLite: a VFS over the system's one ----

sqlite3_vfs* real = nullptr;

struct FaultFile {
    sqlite3_file base{};  // must come first: SQLite sees only this
    sqlite3_file* inner = nullptr;
};

sqlite3_file* Inner(sqlite3_file* file) {
    return reinterpret_cast<FaultFile*>(file)->inner;
}

int Close(sqlite3_file* file) {
    return Inner(file)->pMethods->xClose(Inner(file));
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Fails(false) ? SQLITE_IOERR_READ
                        : Inner(file)->pMethods->xRead(Inner(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    return Fails(true) ? WriteError()
                       : Inner(file)->pMethods->xWrite(Inner(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return Fails(false) ? SQLITE_IOERR_TRUNCATE
                        : Inner(file)->pMethods->xTruncate(Inner(file), size);
}
int Sync(sqlite3_file* file, int flags) {
    return Fails(false) ? SQLITE_IOERR_FSYNC : Inner(file)->pMethods->xSync(Inner(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Fails(false) ? SQLITE_IOERR_FSTAT : Inner(file)->pMethods->xFileSize(Inner(file), size);
}
int Lock(sqlite3_file* file, int level) {
    return Fails(false) ? SQLITE_IOERR_LOCK : Inner(file)->pMethods->xLock(Inner(file), level);
}
int Unlock(sqlite3_file* file, int level) {
    return Inner(file)->pMethods->xUnlock(Inner(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
    return Inner(file)->pMethods->xCheckReservedLock(Inner(file), out);
}
int FileControl(sqlite3_file* file, int op, void* arg) {
    return Inner(file)->pMethods->xFileControl(Inner(file), op, arg);
}
int SectorSize(sqlite3_file* file) {
    return Inner(file)->pMethods->xSectorSize(Inner(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
    return Inner(file)->pMethods->xDeviceCharacteristics(Inner(file));
}

// Version 1 methods: the cipher VFS above uses no others.
const sqlite3_io_methods kMethods = {1,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

constexpr std::size_t InnerOffset() {
    return (sizeof(FaultFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
}

// The VFS-level calls may come with the cipher VFS as their first argument;
// they always pass the real VFS on.
int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = new (file) FaultFile;
    self->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + InnerOffset());
    std::memset(self->inner, 0, real->szOsFile);
    if (Fails(false)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    int rc = real->xOpen(real, name, self->inner, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (self->inner->pMethods != nullptr) {
            self->inner->pMethods->xClose(self->inner);
        }
        file->pMethods = nullptr;
        return rc;
    }
    self->base.pMethods = &kMethods;
    return SQLITE_OK;
}
int Delete(sqlite3_vfs*, const char* name, int syncFolder) {
    return Fails(false) ? SQLITE_IOERR_DELETE : real->xDelete(real, name, syncFolder);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return Fails(false) ? SQLITE_IOERR_ACCESS : real->xAccess(real, name, flags, out);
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
    vfs.szOsFile = static_cast<int>(InnerOffset()) + real->szOsFile;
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
    calls = {FaultyOpen,   FaultyRead,   FaultyWrite,   FaultyFdatasync, FaultyFsync,
             FaultyRename, FaultyUnlink, FaultyMkstemp, FaultyChmod};
}

void ArmFault(Fault fault, long at) {
    plan = Plan{true, fault, at, 0, false};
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
