#pragma once

#include <sqlite3.h>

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

}  // namespace Norvak::storage
