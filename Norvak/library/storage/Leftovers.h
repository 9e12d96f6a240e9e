#pragma once

#include <string>

// What killed or failed operations leave beside a file, and its clearing by
// the next operation on that file.
namespace Norvak::storage {

// Clears, best effort, what killed or failed work left beside the file at
// `served` (what cannot be cleared now stays for a later operation):
// - temporary files serving it (platform/TemporaryFile.h) whose maker is
//   gone, each with its journal, and journals of temporary files that are
//   gone;
// - when `key` is given (the key of the databases that audited writes
//   span), super-journals ("-mjXXXXXXXXX") of `served` and of those
//   temporary files. A super-journal is never removed while a journal that
//   names it may be hot: deleting it would make SQLite take that journal
//   (often the audit log's, in another folder) for committed, and split a
//   change from its event. Instead every database it lists that exists is
//   opened under `key` and write-locked at once, so that SQLite rolls back
//   their journals (and removes the super-journal itself when it can); a
//   super-journal still there then names no hot journal and is removed.
//   One that lists a journal whose database is missing while the journal
//   (or its folder) is not is left alone;
// - when `key` is given, a zero-length journal of `served` (a failed
//   commit's; SQLite ignores it), removed under its write lock.
// May wait on the busy timeout for the locks of the databases a
// super-journal lists. Throws std::bad_alloc only.
void ClearLeftovers(const std::string& served, const std::wstring* key);

}  // namespace Norvak::storage
