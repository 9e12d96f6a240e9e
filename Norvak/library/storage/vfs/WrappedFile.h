#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

// The files of a VFS that wraps another one. For each file SQLite allocates
// the wrapping VFS's szOsFile bytes: the wrapper's own object first, then
// the wrapped VFS's file object.
namespace Norvak::storage {

struct WrappedFile {
    sqlite3_file base{};  // must come first: SQLite sees only this
    sqlite3_file* inner = nullptr;
};

// Where the wrapped file object starts behind a `File`.
template <typename File>
constexpr std::size_t WrappedOffset() {
    return (sizeof(File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
           alignof(std::max_align_t);
}

// The szOsFile of a VFS whose `File` objects wrap the files of `wrapped`.
template <typename File>
int WrappedFileSize(const sqlite3_vfs* wrapped) {
    return static_cast<int>(WrappedOffset<File>()) + wrapped->szOsFile;
}

// Opens `name` on `wrapped` as the file behind `self`. When the open fails
// the wrapped file is left closed.
template <typename File>
int OpenWrapped(sqlite3_vfs* wrapped, sqlite3_filename name, File* self, int flags, int* outFlags) {
    self->inner =
        reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(self) + WrappedOffset<File>());
    std::memset(self->inner, 0, wrapped->szOsFile);
    int rc = wrapped->xOpen(wrapped, name, self->inner, flags, outFlags);
    if (rc != SQLITE_OK && self->inner->pMethods != nullptr) {
        self->inner->pMethods->xClose(self->inner);
    }
    return rc;
}

inline sqlite3_file* Wrapped(sqlite3_file* file) {
    return reinterpret_cast<WrappedFile*>(file)->inner;
}

// File methods that pass straight to the wrapped file.
inline int ForwardClose(sqlite3_file* file) {
    return Wrapped(file)->pMethods->xClose(Wrapped(file));
}
inline int ForwardRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return Wrapped(file)->pMethods->xRead(Wrapped(file), buffer, amount, offset);
}
inline int ForwardWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    return Wrapped(file)->pMethods->xWrite(Wrapped(file), buffer, amount, offset);
}
inline int ForwardTruncate(sqlite3_file* file, sqlite3_int64 size) {
    return Wrapped(file)->pMethods->xTruncate(Wrapped(file), size);
}
inline int ForwardSync(sqlite3_file* file, int flags) {
    return Wrapped(file)->pMethods->xSync(Wrapped(file), flags);
}
inline int ForwardFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Wrapped(file)->pMethods->xFileSize(Wrapped(file), size);
}
inline int ForwardLock(sqlite3_file* file, int level) {
    return Wrapped(file)->pMethods->xLock(Wrapped(file), level);
}
inline int ForwardUnlock(sqlite3_file* file, int level) {
    return Wrapped(file)->pMethods->xUnlock(Wrapped(file), level);
}
inline int ForwardCheckReservedLock(sqlite3_file* file, int* out) {
    return Wrapped(file)->pMethods->xCheckReservedLock(Wrapped(file), out);
}
inline int ForwardFileControl(sqlite3_file* file, int op, void* arg) {
    return Wrapped(file)->pMethods->xFileControl(Wrapped(file), op, arg);
}
inline int ForwardSectorSize(sqlite3_file* file) {
    return Wrapped(file)->pMethods->xSectorSize(Wrapped(file));
}
inline int ForwardDeviceCharacteristics(sqlite3_file* file) {
    return Wrapped(file)->pMethods->xDeviceCharacteristics(Wrapped(file));
}

// The file methods of a wrapping file, each passing straight to the wrapped
// file unless given. Name the ones the wrapper takes over, in this order:
//     WrappingMethods({.xRead = Read, .xWrite = Write})
struct FileMethods {
    decltype(sqlite3_io_methods::xClose) xClose = ForwardClose;
    decltype(sqlite3_io_methods::xRead) xRead = ForwardRead;
    decltype(sqlite3_io_methods::xWrite) xWrite = ForwardWrite;
    decltype(sqlite3_io_methods::xTruncate) xTruncate = ForwardTruncate;
    decltype(sqlite3_io_methods::xSync) xSync = ForwardSync;
    decltype(sqlite3_io_methods::xFileSize) xFileSize = ForwardFileSize;
    decltype(sqlite3_io_methods::xLock) xLock = ForwardLock;
    decltype(sqlite3_io_methods::xUnlock) xUnlock = ForwardUnlock;
    decltype(sqlite3_io_methods::xCheckReservedLock) xCheckReservedLock = ForwardCheckReservedLock;
    decltype(sqlite3_io_methods::xFileControl) xFileControl = ForwardFileControl;
    decltype(sqlite3_io_methods::xSectorSize) xSectorSize = ForwardSectorSize;
    decltype(sqlite3_io_methods::xDeviceCharacteristics) xDeviceCharacteristics =
        ForwardDeviceCharacteristics;
};

// The method table of a wrapping file. Version 1: no shared memory (so no
// WAL) and no memory mapping, so every page passes through xRead and xWrite.
constexpr sqlite3_io_methods WrappingMethods(const FileMethods& methods) {
    return {
        .iVersion = 1,
        .xClose = methods.xClose,
        .xRead = methods.xRead,
        .xWrite = methods.xWrite,
        .xTruncate = methods.xTruncate,
        .xSync = methods.xSync,
        .xFileSize = methods.xFileSize,
        .xLock = methods.xLock,
        .xUnlock = methods.xUnlock,
        .xCheckReservedLock = methods.xCheckReservedLock,
        .xFileControl = methods.xFileControl,
        .xSectorSize = methods.xSectorSize,
        .xDeviceCharacteristics = methods.xDeviceCharacteristics,
        .xShmMap = nullptr,
        .xShmLock = nullptr,
        .xShmBarrier = nullptr,
        .xShmUnmap = nullptr,
        .xFetch = nullptr,
        .xUnfetch = nullptr,
    };
}

// What a wrapping VFS does in its own way: its name, and the calls that
// open, delete and look up its files; the longest path and the resolution
// of paths are the wrapped VFS's unless given (0 and null are not given).
struct VfsCalls {
    int mxPathname = 0;
    const char* zName = nullptr;
    decltype(sqlite3_vfs::xOpen) xOpen = nullptr;
    decltype(sqlite3_vfs::xDelete) xDelete = nullptr;
    decltype(sqlite3_vfs::xAccess) xAccess = nullptr;
    decltype(sqlite3_vfs::xFullPathname) xFullPathname = nullptr;
};

// The VFS whose files are `File`s wrapping the files of `wrapped`: `calls`
// where given, the rest `wrapped`'s; not yet registered. At most version 3,
// the last this table knows. Precondition: `calls` gives zName, xOpen,
// xDelete and xAccess.
template <typename File>
sqlite3_vfs WrappingVfs(const sqlite3_vfs& wrapped, const VfsCalls& calls) {
    constexpr int kLastKnownVersion = 3;
    return {
        .iVersion = std::min(wrapped.iVersion, kLastKnownVersion),
        .szOsFile = WrappedFileSize<File>(&wrapped),
        .mxPathname = calls.mxPathname != 0 ? calls.mxPathname : wrapped.mxPathname,
        .pNext = nullptr,
        .zName = calls.zName,
        .pAppData = wrapped.pAppData,
        .xOpen = calls.xOpen,
        .xDelete = calls.xDelete,
        .xAccess = calls.xAccess,
        .xFullPathname =
            calls.xFullPathname != nullptr ? calls.xFullPathname : wrapped.xFullPathname,
        .xDlOpen = wrapped.xDlOpen,
        .xDlError = wrapped.xDlError,
        .xDlSym = wrapped.xDlSym,
        .xDlClose = wrapped.xDlClose,
        .xRandomness = wrapped.xRandomness,
        .xSleep = wrapped.xSleep,
        .xCurrentTime = wrapped.xCurrentTime,
        .xGetLastError = wrapped.xGetLastError,
        .xCurrentTimeInt64 = wrapped.xCurrentTimeInt64,
        .xSetSystemCall = wrapped.xSetSystemCall,
        .xGetSystemCall = wrapped.xGetSystemCall,
        .xNextSystemCall = wrapped.xNextSystemCall,
    };
}

}  // namespace Norvak::storage
