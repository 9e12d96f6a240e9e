#pragma once

#include "storage/PageCipher.h"

// A SQLite VFS over the system's default one that keeps database files and
// their rollback journals encrypted with the page cipher. It is registered
// under its own name and never becomes the default.
namespace Norvak::storage {

// The registered name of the cipher VFS; registers it on first use.
const char* CipherVfsName();

// While one of these lives, a main database file that the cipher VFS opens
// on this thread is encrypted under `key` (nullptr: a plain file). The
// opened file keeps its own copy of the key.
class ScopedDatabaseKey {
  public:
    explicit ScopedDatabaseKey(const Block* key);
    ~ScopedDatabaseKey();
    ScopedDatabaseKey(const ScopedDatabaseKey&) = delete;
    ScopedDatabaseKey& operator=(const ScopedDatabaseKey&) = delete;

  private:
    const Block* previous_;
};

}  // namespace Norvak::storage
