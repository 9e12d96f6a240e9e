#pragma once

// The files the cipher VFS opens, guarded where SQLite's unix VFS opens them
// by name: a pipe, a device or a link put at a database's or journal's path,
// even between a check of the path and the open, is never opened as the
// file, and what SQLite creates there is never readable by others.
namespace Norvak::storage {

// While one of these lives on a thread, every open of `path` that SQLite's
// unix VFS makes on that thread (through its "open" system call):
// - never follows a symbolic link at the end of the path (O_NOFOLLOW) and
//   never waits on a pipe or a device (O_NONBLOCK, cleared again once open);
// - checks with fstat on the open descriptor that it opened a regular file,
//   and otherwise closes it and fails with EINVAL, which SQLite reports as
//   SQLITE_CANTOPEN;
// - creates a file owner-only (0600), and one it creates exclusively (a
//   super-journal) 0600 whatever the umask; SQLite widens a rollback journal
//   to its database's permissions itself.
// Other opens (a folder opened to be synced, SQLite's own stand-ins for
// closed standard streams) and those of other threads are left as they are.
// `path` must outlive this object. Throws nothing.
//
// The first one made replaces the unix VFS's "open" call for the whole
// process (sqlite3_vfs xSetSystemCall), chaining to the call that was in
// place; no other thread may be starting to use SQLite at that moment. Where
// the cipher VFS does not reach the system through the unix VFS, nothing is
// guarded.
class GuardedOpen {
  public:
    explicit GuardedOpen(const char* path) noexcept;
    ~GuardedOpen();
    GuardedOpen(const GuardedOpen&) = delete;
    GuardedOpen& operator=(const GuardedOpen&) = delete;

  private:
    const char* previous_;
};

}  // namespace Norvak::storage
