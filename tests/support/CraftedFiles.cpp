#include "support/CraftedFiles.h"

#include <SQLiteCpp/Database.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "db/Schema.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "storage/vfs/PageCipher.h"
#include "support/Records.h"

namespace Norvak::test {
namespace {

using Bytes = std::vector<unsigned char>;

// B-tree page types (SQLite's file format).
constexpr unsigned char kTableInterior = 0x05;
constexpr unsigned char kTableLeaf = 0x0d;

// The claim of a crafted content: about 1 GB, below SQLite's length limit.
constexpr std::uint64_t kClaimedContent = 999'000'000;

std::uint32_t Get32(const unsigned char* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
}

void Put32(unsigned char* at, std::uint32_t value) {
    for (int i = 3; i >= 0; --i, value >>= 8) {
        at[i] = static_cast<unsigned char>(value);
    }
}

// A SQLite varint at `at`: its value, and its length in bytes.
std::uint64_t GetVarint(const unsigned char* at, std::size_t& length) {
    std::uint64_t value = 0;
    for (length = 1; length <= 8; ++length) {
        value = (value << 7) | (at[length - 1] & 0x7f);
        if ((at[length - 1] & 0x80) == 0) {
            return value;
        }
    }
    return (value << 8) | at[8];
}

// A SQLite varint of `value`.
Bytes Varint(std::uint64_t value) {
    if (value >> 56 != 0) {
        Bytes bytes(9);
        bytes[8] = static_cast<unsigned char>(value);
        value >>= 8;
        for (int i = 7; i >= 0; --i, value >>= 7) {
            bytes[i] = static_cast<unsigned char>((value & 0x7f) | 0x80);
        }
        return bytes;
    }
    Bytes bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<unsigned char>(value & 0x7f));
        value >>= 7;
    } while (value != 0);
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        bytes[i] |= 0x80;
    }
    return bytes;
}

// The bytes a value of serial type `type` takes in a record.
std::uint64_t SerialSize(std::uint64_t type) {
    static constexpr std::uint64_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    return type < 10 ? kFixed[type] : (type - 12 - type % 2) / 2;
}

// One table leaf cell: a row.
struct Row {
    std::int64_t id;
    Bytes payload;           // the whole record, overflow included
    std::uint32_t overflow;  // its first overflow page, 0 for none
    Bytes raw;               // the cell as stored
};

// A plain database file's pages, read and changed in place.
class Pages {
  public:
    explicit Pages(Bytes& file) : file_(file) {
        size_ = (std::size_t{file[16]} << 8) | file[17];
        size_ = size_ == 1 ? 65536 : size_;
        usable_ = size_ - file[20];
    }

    unsigned char* Page(std::uint32_t number) { return file_.data() + (number - 1) * size_; }
    // Where the b-tree header of page `number` starts: after the file's
    // header on page 1.
    unsigned char* Header(std::uint32_t number) { return Page(number) + (number == 1 ? 100 : 0); }
    std::size_t Size() const { return size_; }
    std::size_t Usable() const { return usable_; }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(file_.size() / size_); }

    // A new zeroed page at the end of the file, counted in its header.
    std::uint32_t Add() {
        file_.resize(file_.size() + size_);
        Put32(file_.data() + 28, Count());
        return Count();
    }

    // The fewest bytes of a payload that stay on its table b-tree page when
    // it overflows.
    std::size_t Least() const { return (usable_ - 12) * 32 / 255 - 23; }

    // The bytes of a payload of `size` bytes that stay on its page.
    std::size_t Local(std::uint64_t size) const {
        const std::size_t most = usable_ - 35;
        const std::size_t least = Least();
        if (size <= most) {
            return size;
        }
        const std::size_t spread = least + (size - least) % (usable_ - 4);
        return spread <= most ? spread : least;
    }

    // The cells of the b-tree page `number`.
    std::vector<unsigned char*> Cells(std::uint32_t number) {
        unsigned char* header = Header(number);
        const bool leaf = header[0] == kTableLeaf;
        const std::size_t count = (std::size_t{header[3]} << 8) | header[4];
        std::vector<unsigned char*> cells;
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* pointer = header + (leaf ? 8 : 12) + 2 * i;
            cells.push_back(Page(number) + ((std::size_t{pointer[0]} << 8) | pointer[1]));
        }
        return cells;
    }

    Row ReadRow(const unsigned char* cell) {
        std::size_t sizeLength, idLength;
        const std::uint64_t size = GetVarint(cell, sizeLength);
        Row row;
        row.id = static_cast<std::int64_t>(GetVarint(cell + sizeLength, idLength));
        const unsigned char* local = cell + sizeLength + idLength;
        const std::size_t stored = Local(size);
        row.payload.assign(local, local + stored);
        row.overflow = stored < size ? Get32(local + stored) : 0;
        row.raw.assign(cell, local + stored + (stored < size ? 4 : 0));
        for (std::uint32_t next = row.overflow; row.payload.size() < size;) {
            const unsigned char* page = Page(next);
            const std::size_t take =
                std::min<std::uint64_t>(usable_ - 4, size - row.payload.size());
            row.payload.insert(row.payload.end(), page + 4, page + 4 + take);
            next = Get32(page);
        }
        return row;
    }

    // Lays out the b-tree page `number` anew with `cells`, and `right` as
    // its right child when it is an interior page.
    void Write(std::uint32_t number, unsigned char type, const std::vector<Bytes>& cells,
               std::uint32_t right = 0) {
        unsigned char* page = Page(number);
        std::fill(page, page + size_, 0);
        const std::size_t header = type == kTableLeaf ? 8 : 12;
        std::size_t end = usable_;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            end -= cells[i].size();
            if (end < header + 2 * cells.size()) {
                throw std::length_error("the cells do not fit the page");
            }
            std::copy(cells[i].begin(), cells[i].end(), page + end);
            page[header + 2 * i] = static_cast<unsigned char>(end >> 8);
            page[header + 2 * i + 1] = static_cast<unsigned char>(end);
        }
        page[0] = type;
        page[3] = static_cast<unsigned char>(cells.size() >> 8);
        page[4] = static_cast<unsigned char>(cells.size());
        page[5] = static_cast<unsigned char>(end >> 8);
        page[6] = static_cast<unsigned char>(end);
        if (type != kTableLeaf) {
            Put32(page + 8, right);
        }
    }

    // The leaf pages of the table b-tree under `root`, in key order.
    std::vector<std::uint32_t> Leaves(std::uint32_t root) {
        if (Header(root)[0] == kTableLeaf) {
            return {root};
        }
        std::vector<std::uint32_t> leaves;
        for (const unsigned char* cell : Cells(root)) {
            const auto below = Leaves(Get32(cell));
            leaves.insert(leaves.end(), below.begin(), below.end());
        }
        const auto last = Leaves(Get32(Header(root) + 8));
        leaves.insert(leaves.end(), last.begin(), last.end());
        return leaves;
    }

  private:
    Bytes& file_;
    std::size_t size_;
    std::size_t usable_;
};

// An interior cell: its child and its key.
Bytes InteriorCell(std::uint32_t child, std::uint64_t key) {
    Bytes cell(4);
    Put32(cell.data(), child);
    const Bytes varint = Varint(key);
    cell.insert(cell.end(), varint.begin(), varint.end());
    return cell;
}

// The serial types of the columns of the record `payload`, and where its
// values start.
std::vector<std::uint64_t> SerialTypes(const Bytes& payload, std::size_t& body) {
    std::size_t length;
    body = GetVarint(payload.data(), length);
    std::vector<std::uint64_t> types;
    for (std::size_t at = length; at < body; at += length) {
        types.push_back(GetVarint(payload.data() + at, length));
    }
    return types;
}

// The Entry b-tree's root page, read from the schema table on page 1:
// columns type, name, tbl_name, rootpage (an integer of 1 to 4 bytes), sql.
std::uint32_t EntryRoot(Pages& pages) {
    std::vector<const unsigned char*> cells;
    for (std::uint32_t leaf : pages.Leaves(1)) {
        const auto more = pages.Cells(leaf);
        cells.insert(cells.end(), more.begin(), more.end());
    }
    for (const unsigned char* cell : cells) {
        const Row row = pages.ReadRow(cell);
        std::size_t at;
        const std::vector<std::uint64_t> types = SerialTypes(row.payload, at);
        at += SerialSize(types[0]);
        const std::string name(
            row.payload.begin() + static_cast<std::ptrdiff_t>(at),
            row.payload.begin() + static_cast<std::ptrdiff_t>(at + SerialSize(types[1])));
        at += SerialSize(types[1]) + SerialSize(types[2]);
        std::uint32_t root = 0;
        for (std::uint64_t i = 0; i < SerialSize(types[3]); ++i) {
            root = (root << 8) | row.payload[at + i];
        }
        if (name == "Entry") {
            return root;
        }
    }
    throw std::logic_error("no Entry table");
}

// The cell of `row` with its content claiming kClaimedContent bytes (about
// 1 GB), stored as little of it as a cell keeps on its page, and its
// overflow chain starting where it did.
Bytes ClaimingCell(const Pages& pages, const Row& row) {
    std::size_t header;
    std::vector<std::uint64_t> types = SerialTypes(row.payload, header);
    // Column 1 is Content, a blob: serial type 2 n + 12.
    const std::uint64_t stored = SerialSize(types[1]);
    const Bytes content(
        row.payload.begin() + static_cast<std::ptrdiff_t>(header + SerialSize(types[0])),
        row.payload.begin() + static_cast<std::ptrdiff_t>(header + SerialSize(types[0]) + stored));
    // The columns after it hold nothing (NULL, or Published's constant 1),
    // so that reading them never walks the chain: each read of the entry
    // reads its whole claim.
    for (std::size_t column = 2; column < types.size(); ++column) {
        types[column] = SerialSize(types[column]) == 0 ? types[column] : 0;
    }
    const auto layout = [&](std::uint64_t claim, Bytes& newHeader) {
        types[1] = 2 * claim + 12;
        Bytes body;
        for (std::uint64_t type : types) {
            const Bytes varint = Varint(type);
            body.insert(body.end(), varint.begin(), varint.end());
        }
        newHeader = Varint(body.size() + 1);
        newHeader.insert(newHeader.end(), body.begin(), body.end());
        std::uint64_t size = newHeader.size();
        for (std::uint64_t type : types) {
            size += SerialSize(type);
        }
        return size;
    };
    // A claim whose cell keeps the least on its page: (size - least) modulo
    // the overflow page's room is the room less one.
    Bytes newHeader;
    const std::size_t least = pages.Least();
    const std::uint64_t room = pages.Usable() - 4;
    std::uint64_t size = layout(kClaimedContent, newHeader);
    const std::uint64_t claim = kClaimedContent + (room - 1 + room - (size - least) % room) % room;
    size = layout(claim, newHeader);
    Bytes cell = Varint(size);
    const Bytes id = Varint(static_cast<std::uint64_t>(row.id));
    cell.insert(cell.end(), id.begin(), id.end());
    cell.insert(cell.end(), newHeader.begin(), newHeader.end());
    cell.insert(
        cell.end(), content.begin(),
        content.begin() + static_cast<std::ptrdiff_t>(pages.Local(size) - newHeader.size()));
    cell.resize(cell.size() + 4);
    Put32(cell.data() + cell.size() - 4, row.overflow);
    return cell;
}

// Every row with content that overflows claims about 1 GB; with `loop`,
// the first page of its chain is its own next.
void ClaimContent(Pages& pages, std::uint32_t root, bool loop) {
    for (std::uint32_t leaf : pages.Leaves(root)) {
        std::vector<Bytes> cells;
        for (const unsigned char* cell : pages.Cells(leaf)) {
            const Row row = pages.ReadRow(cell);
            if (row.overflow == 0) {
                cells.push_back(row.raw);
                continue;
            }
            cells.push_back(ClaimingCell(pages, row));
            if (loop) {
                Put32(pages.Page(row.overflow), row.overflow);
            }
        }
        pages.Write(leaf, kTableLeaf, cells);
    }
}

// The root and its second child become interior pages with as many cells as
// fit, the root's all pointing to the second child, the second child's all
// to the first leaf: every read of the table visits that leaf once for each
// pair of cells. Their keys, in order, are below every id, so that the only
// fault is the pages referenced more than once.
void ShareChild(Pages& pages, std::uint32_t root) {
    const std::vector<std::uint32_t> leaves = pages.Leaves(root);
    const std::uint32_t first = leaves.at(0), second = leaves.at(1);
    // A cell with a negative key takes 13 bytes, and 2 for its pointer.
    const std::size_t fit = (pages.Usable() - 12) / 15;
    std::vector<Bytes> toSecond, toFirst;
    for (std::size_t cell = 0; cell < fit; ++cell) {
        const auto key = static_cast<std::uint64_t>(static_cast<std::int64_t>(cell - fit));
        toSecond.push_back(InteriorCell(second, key));
        toFirst.push_back(InteriorCell(first, key));
    }
    pages.Write(root, kTableInterior, toSecond, second);
    pages.Write(second, kTableInterior, toFirst, first);
}

// The root's cells move to a page at the end of a chain of `depth` new
// interior pages without cells, each the right child of the one before,
// under the root.
void Deepen(Pages& pages, std::uint32_t root, std::size_t depth) {
    std::uint32_t above = root;
    std::vector<std::uint32_t> chain;
    for (std::size_t level = 0; level <= depth; ++level) {
        chain.push_back(pages.Add());
    }
    const Bytes rootPage(pages.Page(root), pages.Page(root) + pages.Size());
    std::copy(rootPage.begin(), rootPage.end(), pages.Page(chain.back()));
    for (std::uint32_t page : chain) {
        if (page != chain.back()) {
            pages.Write(above, kTableInterior, {}, page);
            above = page;
        }
    }
    pages.Write(above, kTableInterior, {}, chain.back());
}

// One bit of entry 2's id flips: 2 becomes 3.
void DuplicateId(Pages& pages, std::uint32_t root) {
    for (std::uint32_t leaf : pages.Leaves(root)) {
        for (unsigned char* cell : pages.Cells(leaf)) {
            std::size_t sizeLength, idLength;
            GetVarint(cell, sizeLength);
            if (GetVarint(cell + sizeLength, idLength) == 2) {
                cell[sizeLength] ^= 1;
                return;
            }
        }
    }
    throw std::logic_error("no entry 2");
}

}  // namespace

const std::vector<CraftedCase>& CraftedCases() {
    static const std::vector<CraftedCase> cases = {
        {Craft::None, "sound"},
        {Craft::OverflowLoop, "overflow-loop"},
        {Craft::SharedChild, "shared-child"},
        {Craft::ClaimPastEnd, "claim-past-end"},
        {Craft::DeepTree, "deep-tree"},
        {Craft::OneByteShort, "one-byte-short"},
        {Craft::DuplicateId, "duplicate-id"},
    };
    return cases;
}

std::vector<unsigned char> PlainRecord(const TempFolder& folder, std::size_t pageSize) {
    Record record(folder.File("base.nvk"), true);
    for (int version = 1; version <= 24; ++version) {
        const std::string text = "version " + std::to_string(version) + ": " +
                                 std::string(100, static_cast<char>('a' + version));
        record.Save(std::vector<unsigned char>(text.begin(), text.end()));
        record.Publish();
    }
    Bytes large(20000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    record.Save(large);
    record.Publish();

    const std::filesystem::path plain = folder.path() / "base-plain.nvk";
    std::filesystem::remove(plain);
    {
        SQLite::Database database =
            storage::OpenDatabase(record.Path, GetKey(), storage::Access::ReadOnly);
        if (pageSize != 0) {
            database.exec("PRAGMA page_size = " + std::to_string(pageSize));
        }
        storage::CopyLivePages(database, plain.string(), L"");
    }
    // Without a pointer map, as plain record files from elsewhere are, and
    // with the published index last, as in a file the import made from one
    // without it: a file one byte short loses a byte of it.
    Execute(platform::FromUtf8(plain.string()), L"",
            std::string("DROP INDEX EntryPublished; PRAGMA auto_vacuum = NONE; VACUUM; ") +
                schema::kCreatePublishedIndex);
    return ReadBytes(plain);
}

std::vector<unsigned char> Crafted(Craft craft, std::vector<unsigned char> plain,
                                   std::size_t depth) {
    Pages pages(plain);
    const std::uint32_t root = EntryRoot(pages);
    switch (craft) {
        case Craft::OverflowLoop:
            ClaimContent(pages, root, true);
            break;
        case Craft::ClaimPastEnd:
            ClaimContent(pages, root, false);
            break;
        case Craft::SharedChild:
            ShareChild(pages, root);
            break;
        case Craft::DeepTree:
            Deepen(pages, root, depth);
            break;
        case Craft::DuplicateId:
            DuplicateId(pages, root);
            break;
        case Craft::None:
        case Craft::OneByteShort:
            break;
    }
    return plain;
}

std::vector<unsigned char> Encrypted(std::vector<unsigned char> plain, const std::wstring& key,
                                     Craft craft) {
    if (!key.empty()) {
        const std::size_t size = Pages(plain).Size();
        storage::PageCipher cipher(storage::DeriveKey(platform::ToUtf8(key)));
        for (std::size_t page = 0; (page + 1) * size <= plain.size(); ++page) {
            cipher.Encrypt(static_cast<std::uint32_t>(page + 1), plain.data() + page * size, size);
        }
    }
    if (craft == Craft::OneByteShort) {
        plain.pop_back();
    }
    return plain;
}

}  // namespace Norvak::test
