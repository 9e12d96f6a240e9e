#pragma once

#include <SQLiteCpp/Database.h>

#include <string>
#include <system_error>

// Checking the structure of a database file from outside before any of its
// rows is read: a crafted file can make SQLite walk a page in a loop, visit
// a shared page once for every reference to it, or read a value that claims
// more bytes than the file holds, at a cost that its size does not bound.
namespace Norvak::storage {

// What CheckStructure found.
struct StructureCheck {
    // SQLite's first finding, in its words ("Tree 5 page 7 cell 0: 2nd
    // reference to page 9"); empty when the file is sound.
    std::string fault;
    // Why the check could not read the whole file, when a system call
    // failed (an I/O error): `fault` then says only that a page could not
    // be had, and nothing of the file's structure.
    std::error_code readFailure;
};

// Checks the main database of `database` with SQLite's integrity check,
// stopping at its first finding. A file that passes has every page
// referenced once, overflow chains as long as the values they hold, b-tree
// keys in order (row ids are unique) and indexes that hold exactly their
// tables' rows: reading it row by row costs no more than reading the file.
// Call it inside the read transaction that then reads the rows, so that they
// are the rows checked.
//
// The check itself is bounded by the file's size: it reads each page once,
// then each row once for each index; it runs on a thread of its own whose
// stack holds a tree as deep as the file has pages (SQLite walks trees by
// recursion); its steps count against a budget proportional to the file's
// size, and a file that needs more fails the check with a finding that says
// so. The calling thread waits meanwhile.
//
// Throws SQLite::Exception when the file cannot be read at all (not a
// database under its key: SQLITE_NOTADB; the errno of a failed system call
// is kept on the calling thread, as SystemReason in CipherVfs.h tells), and
// std::bad_alloc.
StructureCheck CheckStructure(SQLite::Database& database);

}  // namespace Norvak::storage
