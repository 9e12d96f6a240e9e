#pragma once

#include <string>

// Who holds the lock SQLite takes on a database file, for messages that say
// why a write waited in vain.
namespace Norvak::cli {

// The process that holds a write or read lock on the database file at
// `path` (SQLite's lock bytes), as "process 4242 (norvak)", with
// ", stopped" when that process is stopped; "another process" when the
// system does not say which; empty when no other process holds one or the
// file cannot be opened. Must not be called while this process has the
// file open as a database: closing the descriptor it opens would drop this
// process's own locks on the file.
std::string LockHolder(const std::string& path);

}  // namespace Norvak::cli
