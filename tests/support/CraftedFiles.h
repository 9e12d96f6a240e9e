#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/TestSupport.h"

// Record files crafted the way someone who hands over a file to be checked
// would craft them: a few kilobytes whose pages make a reader loop, revisit
// a page once for every reference to it, or read a value that claims far
// more bytes than the file holds; and files that lost a byte or had a bit
// flipped. Each is made from a real record file, changed page by page.
namespace Norvak::test {

// What a crafted file does to its record file.
enum class Craft {
    None,          // nothing: the record file as the library wrote it
    OverflowLoop,  // the long contents claim about 1 GB through an overflow
                   // chain whose first page is its own next (and the fields
                   // after them hold nothing)
    SharedChild,   // the Entry b-tree's root and one child under it hold as
                   // many cells as fit, every one pointing to the same child
    ClaimPastEnd,  // the long contents claim about 1 GB, their chains end
                   // where they did
    DeepTree,      // the Entry b-tree's root leads to its cells through a
                   // chain of interior pages with no cells, one per page
    OneByteShort,  // the file's last byte is gone
    DuplicateId,   // one bit flipped makes entry 2's id 3, the next one's
};

struct CraftedCase {
    Craft craft;
    const char* name;  // a file name stem: "overflow-loop"
};

// Every crafted file, the sound one (Craft::None) first.
const std::vector<CraftedCase>& CraftedCases();

// The bytes of a record file with published versions and a working copy,
// made by the library under the database key in `folder` (after
// Initialize), as a plain SQLite file of `pageSize` bytes a page (0: the
// library's own) without a pointer map, its published index on its last
// page. Its entries: 1 to 24 published with a short text, 25
// published with 20000 bytes, 26 the working copy, with 25's content.
std::vector<unsigned char> PlainRecord(const TempFolder& folder, std::size_t pageSize = 0);

// `plain` (from PlainRecord) crafted as `craft` says; `depth` is the
// number of pages of the chain that Craft::DeepTree puts above the Entry
// b-tree. A file one byte short is cut after encryption: see Encrypted.
std::vector<unsigned char> Crafted(Craft craft, std::vector<unsigned char> plain,
                                   std::size_t depth = 240);

// `plain` encrypted page by page under `key` (empty: left plain), then cut
// by one byte when `craft` is Craft::OneByteShort.
std::vector<unsigned char> Encrypted(std::vector<unsigned char> plain, const std::wstring& key,
                                     Craft craft);

}  // namespace Norvak::test
