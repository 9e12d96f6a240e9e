// The storage layer on files it writes itself: round trips at every page
// size, failures under the wrong key, re-keying, what reaches the disk, and
// recovery after a crash.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "storage/Database.h"
#include "storage/vfs/HeldWrites.h"
#include "storage/vfs/PageCipher.h"
#include "storage/vfs/ReadAhead.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// The key most tests write under; the wrong-key, no-key and rekey cases are built around it.
const std::wstring kKey = L"abcdefghij";
// A second key, different from kKey and holding non-ASCII characters, so the wrong-key and rekey
// cases also carry multibyte text through platform::ToUtf8.
const std::wstring kOtherKey = L"schl\u00fcssel\u2713";
// The header every plain SQLite file begins with; the array is 16 bytes, so the terminating zero
// byte is part of the compare in IsPlainDatabase.
constexpr char kSqliteMagic[16] = "SQLite format 3";

// The same seed always gives the same bytes, so a failing case repeats exactly; each byte is the
// top 8 bits of one 32-bit draw.
Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(generator() >> 24);
    }
    return bytes;
}

// A plain byte search, used to look for text that must never reach a file on disk in the clear.
bool Contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Equal bytes; otherwise says where they part, instead of printing them.
testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    // With both ranges bounded, mismatch stops at the shorter one: if 10 bytes arrive where 12
    // were expected and all 10 match, the reported offset is 10.
    const auto parted =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected, first "
           << "difference at offset " << (parted.first - actual.begin());
}

// Sizes are compared first, so a missing row is reported as such rather than as a byte difference;
// blob numbers in the message count from 1, like the table's ids.
testing::AssertionResult SameBlobs(const std::vector<Bytes>& actual,
                                   const std::vector<Bytes>& expected) {
    if (actual.size() != expected.size()) {
        return testing::AssertionFailure()
               << actual.size() << " blobs where " << expected.size() << " were expected";
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (auto same = SameBytes(actual[i], expected[i]); !same) {
            return same << " in blob " << i + 1;
        }
    }
    return testing::AssertionSuccess();
}

// A file shorter than 16 bytes is never plain. An encrypted file's first page is ciphertext, so
// this tells a keyed file from an unkeyed one.
bool IsPlainDatabase(const Bytes& file) {
    return file.size() >= sizeof kSqliteMagic &&
           std::memcmp(file.data(), kSqliteMagic, sizeof kSqliteMagic) == 0;
}

fs::path PathOf(const std::wstring& path) {
    return platform::ToUtf8(path);
}

// Table t (id, b) with one row per blob (ids from 1), on a new file.
void MakeDatabase(const std::wstring& path, const std::wstring& key,
                  const std::vector<Bytes>& blobs, int pageSize) {
    // The page size is set before the table exists, because SQLite fixes it when the first page of
    // a new database is written.
    SQLite::Database db = storage::OpenDatabase(path, key);
    db.exec("PRAGMA page_size = " + std::to_string(pageSize));
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
    // All inserts go in one transaction, so the file is written once, at COMMIT.
    db.exec("BEGIN");
    SQLite::Statement insert(db, "INSERT INTO t (id, b) VALUES (?, ?)");
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        // Ids are bound as 1, 2, ..., so ReadBlobs, which orders by id, returns the blobs in
        // vector order.
        insert.bind(1, static_cast<int>(i + 1));
        insert.bind(2, blobs[i].data(), static_cast<int>(blobs[i].size()));
        insert.exec();
        insert.reset();
    }
    db.exec("COMMIT");
}

std::vector<Bytes> ReadBlobs(SQLite::Database& db) {
    std::vector<Bytes> blobs;
    SQLite::Statement query(db, "SELECT b FROM t ORDER BY id");
    while (query.executeStep()) {
        const SQLite::Column column = query.getColumn(0);
        // The blob pointer is only valid until the statement steps again, so its bytes are copied
        // out at once.
        const auto* data = static_cast<const unsigned char*>(column.getBlob());
        blobs.emplace_back(data, data + column.getBytes());
    }
    return blobs;
}

// Opens the file under `key`, which must succeed, and runs a first
// statement: its primary result code.
int FirstStatementResult(const std::wstring& path, const std::wstring& key) {
    // Opening and the first statement are told apart: opening must succeed even under a wrong key,
    // and the failure is expected only once a page is read. If opening throws, the test fails and
    // -1 is returned, which no caller expects.
    std::optional<SQLite::Database> db;
    try {
        db.emplace(storage::OpenDatabase(path, key));
    } catch (const SQLite::Exception& e) {
        ADD_FAILURE() << "opening failed: " << e.what();
        return -1;
    }
    try {
        db->execAndGet("SELECT count(*) FROM sqlite_master");
        return SQLITE_OK;
    } catch (const SQLite::Exception& e) {
        // Only the low 8 bits are kept, which is SQLite's primary code: SQLITE_IOERR_SHORT_READ
        // becomes SQLITE_IOERR.
        return e.getErrorCode() & 0xff;
    }
}

std::string IntegrityCheck(SQLite::Database& db) {
    // The result is the single row "ok" for a sound file; otherwise it lists the problems found.
    return db.execAndGet("PRAGMA integrity_check").getString();
}

class RoundTripTest : public testing::TestWithParam<int> {};

TEST_P(RoundTripTest, BlobsAcrossManyPagesReadBackEqual) {
    const int pageSize = GetParam();
    test::TempFolder tmp;
    const std::wstring path = tmp.File("round.nvk");
    // Two 200 KiB blobs span many pages at any size, the 1-byte blob fits in its row, and the last
    // one ends 5 bytes short of three pages, so 1531 bytes at 512-byte pages.
    const std::vector<Bytes> blobs = {RandomBytes(200 * 1024, 1), RandomBytes(1, 2),
                                      RandomBytes(200 * 1024 + 13, 3),
                                      RandomBytes(3 * pageSize - 5, 4)};
    MakeDatabase(path, kKey, blobs, pageSize);

    const Bytes raw = test::ReadBytes(PathOf(path));
    // The file on disk is a whole number of pages.
    EXPECT_EQ(raw.size() % pageSize, 0u);
    EXPECT_FALSE(IsPlainDatabase(raw));

    SQLite::Database db = storage::OpenDatabase(path, kKey);
    EXPECT_EQ(db.execAndGet("PRAGMA page_size").getInt(), pageSize);
    EXPECT_EQ(IntegrityCheck(db), "ok");
    EXPECT_TRUE(SameBlobs(ReadBlobs(db), blobs));

    SQLite::Statement part(db, "SELECT length(b), substr(b, ?, ?) FROM t WHERE id = ?");
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const int size = static_cast<int>(blobs[i].size());
        // The parts are: the start, a run across the first page boundary (pageSize - 3 for 9
        // bytes), a run in the middle, the last 9 bytes, and a run past the end that substr cuts
        // short.
        const struct {
            int offset;  // 1-based, as substr takes it
            int length;
        } parts[] = {{1, 10}, {pageSize - 3, 9}, {12345, 5000}, {size - 8, 9}, {size - 8, 100}};
        for (const auto& p : parts) {
            // Parts that start outside the blob are skipped. The 1-byte blob only gets offset 1:
            // size - 8 is -7, and 12345 and pageSize - 3 are past its end.
            if (p.offset < 1 || p.offset > size) {
                continue;
            }
            SCOPED_TRACE("row " + std::to_string(i + 1) + " from " + std::to_string(p.offset));
            part.bind(1, p.offset);
            part.bind(2, p.length);
            part.bind(3, static_cast<int>(i + 1));
            ASSERT_TRUE(part.executeStep());
            EXPECT_EQ(part.getColumn(0).getInt(), size);
            const SQLite::Column column = part.getColumn(1);
            const auto* data = static_cast<const unsigned char*>(column.getBlob());
            const auto begin = blobs[i].begin() + (p.offset - 1);
            // The expected end is clamped to the blob's size, as substr does: offset size - 8 with
            // length 100 yields 9 bytes.
            const auto end = blobs[i].begin() + std::min(p.offset - 1 + p.length, size);
            EXPECT_TRUE(SameBytes(Bytes(data, data + column.getBytes()), Bytes(begin, end)));
            part.reset();
        }
    }
}

// 512 and 65536 are the smallest and largest page sizes SQLite allows.
INSTANTIATE_TEST_SUITE_P(PageSizes, RoundTripTest, testing::Values(512, 1024, 4096, 65536));

TEST(CipherVfsTest, ServesReadsOfAnyByteRange) {
    test::TempFolder tmp;
    const std::wstring path = tmp.File("ranges.nvk");
    MakeDatabase(path, kKey, {RandomBytes(20000, 5)}, 1024);
    // Each page of the raw file is decrypted with its 1-based page number; byte offset page * 1024
    // holds page page + 1. The result is what SQLite itself sees, and it must begin with a plain
    // header.
    Bytes plain = test::ReadBytes(PathOf(path));
    storage::PageCipher cipher(storage::DeriveKey(platform::ToUtf8(kKey)));
    for (std::size_t page = 0; page < plain.size() / 1024; ++page) {
        cipher.Decrypt(static_cast<std::uint32_t>(page + 1), plain.data() + page * 1024, 1024);
    }
    ASSERT_TRUE(IsPlainDatabase(plain));

    SQLite::Database db = storage::OpenDatabase(path, kKey);
    // SQLITE_FCNTL_FILE_POINTER hands back the sqlite3_file the connection reads main through, so
    // xRead below goes through the storage layer's decryption with arbitrary offsets.
    sqlite3_file* file = nullptr;
    ASSERT_EQ(sqlite3_file_control(db.getHandle(), "main", SQLITE_FCNTL_FILE_POINTER, &file),
              SQLITE_OK);
    ASSERT_NE(file, nullptr);
    const auto size = static_cast<int>(plain.size());
    const struct {
        int offset;
        int amount;
    } reads[] = {{0, 100},  {24, 16},     {1020, 8},       {1, 1},   {3 * 1024 + 3, 5 * 1024},
                 {0, 1024}, {2048, 1024}, {size - 10, 10}, {0, size}};
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.amount) + " bytes at " + std::to_string(r.offset));
        // The buffer is filled with 0xAA first, so any byte xRead fails to set shows up as a
        // difference.
        Bytes got(r.amount, 0xAA);
        EXPECT_EQ(file->pMethods->xRead(file, got.data(), r.amount, r.offset), SQLITE_OK);
        EXPECT_TRUE(
            SameBytes(got, Bytes(plain.begin() + r.offset, plain.begin() + r.offset + r.amount)));
    }

    // Past the end: a short read, with zeros for the missing part.
    Bytes got(100, 0xAA);
    // SQLite requires a read past the end to return SQLITE_IOERR_SHORT_READ and to zero the part
    // it could not fill; the first 10 bytes are the file's last 10.
    EXPECT_EQ(file->pMethods->xRead(file, got.data(), 100, size - 10), SQLITE_IOERR_SHORT_READ);
    Bytes expected(plain.end() - 10, plain.end());
    expected.resize(100, 0);
    EXPECT_TRUE(SameBytes(got, expected));
}

TEST(OpenTest, WrongKeyOrNoDatabaseFailsAtTheFirstStatementAndChangesNothing) {
    // In each case opening succeeds but the first statement gets SQLITE_NOTADB. An empty key
    // writes a plain file, and random bytes stand for a file that is no database.
    const struct {
        const char* what;
        std::optional<std::wstring> writtenUnder;  // nothing: bytes that are no database
        std::wstring openedUnder;
    } cases[] = {
        {"wrong key", kKey, kOtherKey},
        {"plain file under a key", L"", kKey},
        {"encrypted file without a key", kKey, L""},
        {"no database, under a key", std::nullopt, kKey},
        {"no database, without a key", std::nullopt, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder tmp;
        const std::wstring path = tmp.File("file.nvk");
        if (c.writtenUnder) {
            MakeDatabase(path, *c.writtenUnder, {RandomBytes(5000, 6)}, 1024);
        } else {
            test::WriteBytes(PathOf(path), RandomBytes(5000, 7));
        }
        const Bytes before = test::ReadBytes(PathOf(path));

        // The file must keep every byte and get no journal; either change would mean the failed
        // attempt started a write.
        EXPECT_EQ(FirstStatementResult(path, c.openedUnder), SQLITE_NOTADB);
        EXPECT_TRUE(SameBytes(test::ReadBytes(PathOf(path)), before));
        EXPECT_FALSE(fs::exists(PathOf(path + L"-journal")));
        // The right key still reads the file, which shows the failed attempt left it usable.
        if (c.writtenUnder) {
            EXPECT_EQ(FirstStatementResult(path, *c.writtenUnder), SQLITE_OK);
        }
    }
}

TEST(OpenTest, ZeroLengthFileIsAnEmptyDatabaseUnderAnyKey) {
    for (const std::wstring& key : {std::wstring(), kKey, kOtherKey}) {
        SCOPED_TRACE(platform::ToUtf8(key));
        test::TempFolder tmp;
        const std::wstring path = tmp.File("empty.nvk");
        // SQLite treats a zero-length file as an empty database, so every key opens it, and a key
        // only governs how the pages written later are stored.
        test::WriteBytes(PathOf(path), {});
        {
            SQLite::Database db = storage::OpenDatabase(path, key);
            EXPECT_EQ(db.execAndGet("SELECT count(*) FROM sqlite_master").getInt(), 0);
            db.exec("CREATE TABLE t (x)");
            db.exec("INSERT INTO t VALUES (1)");
        }
        SQLite::Database db = storage::OpenDatabase(path, key);
        EXPECT_EQ(db.execAndGet("SELECT count(*) FROM t").getInt(), 1);
        // The file must be plain exactly when the key is empty, so a keyed write into an empty
        // file is encrypted from its first page.
        EXPECT_EQ(IsPlainDatabase(test::ReadBytes(PathOf(path))), key.empty());
    }
}

// What stands at a database's path when SQLite opens it, as if put there
// after the caller checked the path: a pipe (which an open for reading
// would wait on for ever), a device, a link to a database. None is opened
// as the database, under any access. A hang is ended by the alarm, failing
// the test.
TEST(OpenTest, APipeDeviceOrLinkPutAtTheDatabasePathIsNeverOpened) {
    test::TempFolder tmp;
    MakeDatabase(tmp.File("real.nvk"), kKey, {RandomBytes(100, 11)}, 1024);
    ASSERT_EQ(::mkfifo(PathOf(tmp.File("pipe.nvk")).c_str(), 0600), 0);
    fs::create_symlink(PathOf(tmp.File("real.nvk")), PathOf(tmp.File("link.nvk")));
    // Run as root, the test makes a character device node inside the folder; otherwise it uses
    // /dev/null.
    const std::wstring device = ::geteuid() == 0 ? tmp.File("null.nvk") : L"/dev/null";
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(PathOf(device).c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    }
    constexpr unsigned kLongestSeconds = 60;
    ::alarm(kLongestSeconds);
    for (const std::wstring& path : {tmp.File("pipe.nvk"), device, tmp.File("link.nvk")}) {
        for (const auto access : {storage::Access::ReadOnly, storage::Access::ReadWrite,
                                  storage::Access::ReadWriteCreate}) {
            SCOPED_TRACE(platform::ToUtf8(path) + " " + std::to_string(static_cast<int>(access)));
            int result = SQLITE_OK;
            try {
                // ReadSchema forces a read, so a path that opening alone let through still has to
                // fail.
                SQLite::Database db = storage::OpenDatabase(path, kKey, access);
                storage::ReadSchema(db);
            } catch (const SQLite::Exception& failure) {
                result = failure.getErrorCode() & 0xff;
            }
            // The result starts as SQLITE_OK, so an open and read that succeed fail here too.
            EXPECT_EQ(result, SQLITE_CANTOPEN);
        }
    }
    ::alarm(0);
    // The pipe and the device must still stand, with their type unchanged.
    EXPECT_TRUE(fs::is_fifo(PathOf(tmp.File("pipe.nvk"))));
    EXPECT_TRUE(fs::is_character_file(PathOf(device)));
}

// SQLite names the journals of a transaction over several files in a
// super-journal beside the main one, and makes it with its own default
// permissions; the unix VFS's unlink stands in here to see each one before
// it goes.
std::vector<mode_t> superJournalModes;
// The real unlink is kept, so NotingUnlink can forward to it and the test can put it back.
sqlite3_syscall_ptr realUnlink = nullptr;

int NotingUnlink(const char* path) {
    struct stat info {};
    // lstat is used, so the mode recorded is that of the file at the path itself, taken just
    // before it is removed.
    if (std::strstr(path, "-mj") != nullptr && ::lstat(path, &info) == 0) {
        superJournalModes.push_back(info.st_mode & 07777);
    }
    return reinterpret_cast<int (*)(const char*)>(realUnlink)(path);
}

// One transaction writes two databases in two files, attached to one connection, so the commit
// needs a super-journal.
TEST(OpenTest, ASuperJournalIsOwnerOnlyWhateverTheUmask) {
    test::TempFolder tmp;
    MakeDatabase(tmp.File("one.nvk"), kKey, {RandomBytes(100, 12)}, 1024);
    MakeDatabase(tmp.File("two.nvk"), kKey, {RandomBytes(100, 13)}, 1024);
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    realUnlink = unix->xGetSystemCall(unix, "unlink");
    ASSERT_EQ(
        unix->xSetSystemCall(unix, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(NotingUnlink)),
        SQLITE_OK);
    // The mask is cleared, so a 0600 mode can only come from the storage layer; umask returns the
    // old mask, which is restored after.
    const mode_t umask = ::umask(0);
    {
        SQLite::Database db = storage::OpenDatabase(tmp.File("one.nvk"), kKey);
        storage::AttachDatabase(db, PathOf(tmp.File("two.nvk")).string(), kKey, "two");
        SQLite::Transaction transaction(db);
        db.exec("INSERT INTO main.t (b) VALUES (x'00')");
        db.exec("INSERT INTO two.t (b) VALUES (x'00')");
        transaction.commit();
    }
    ::umask(umask);
    // The real unlink is put back, so later tests in the same process are unaffected.
    unix->xSetSystemCall(unix, "unlink", realUnlink);
    // Exactly one super-journal must have been seen, and its mode must be 0600.
    EXPECT_EQ(superJournalModes, std::vector<mode_t>{0600});
}

// Output is gathered until EOF; a nonzero status is prefixed to the output, so a comparison with
// the expected text fails and shows the status.
std::string RunShell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "(cannot run)";
    }
    std::string output;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    return status == 0 ? output : "(status " + std::to_string(status) + ") " + output;
}

TEST(RekeyTest, RewritesEveryPageUnderTheNewKey) {
    const struct {
        std::wstring from;
        std::wstring to;
    } cases[] = {{kKey, kOtherKey}, {kKey, L""}, {L"", kKey}};
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(L"from '" + c.from + L"' to '" + c.to + L"'"));
        test::TempFolder tmp;
        const std::wstring path = tmp.File("db.nvk");
        std::vector<Bytes> blobs = {RandomBytes(30000, 8), RandomBytes(5000, 9),
                                    RandomBytes(70000, 10)};
        MakeDatabase(path, c.from, blobs, 1024);
        // Owner read-write plus group read is set before the rekey, so the check below shows that
        // rekeying keeps the file's mode.
        const auto permissions =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
        fs::permissions(PathOf(path), permissions);
        {
            SQLite::Database db = storage::OpenDatabase(path, c.from);
            storage::Rekey(db, c.to);
            // The connection goes on, on the rewritten file.
            db.exec("INSERT INTO t (id, b) VALUES (4, x'0102')");
            EXPECT_EQ(db.execAndGet("SELECT count(*) FROM t").getInt(), 4);
        }
        blobs.push_back({1, 2});

        EXPECT_EQ(IsPlainDatabase(test::ReadBytes(PathOf(path))), c.to.empty());
        // The old key must now fail, so every page was rewritten, not just some.
        EXPECT_EQ(FirstStatementResult(path, c.from), SQLITE_NOTADB);
        {
            SQLite::Database db = storage::OpenDatabase(path, c.to);
            EXPECT_TRUE(SameBlobs(ReadBlobs(db), blobs));
            EXPECT_EQ(IntegrityCheck(db), "ok");
            EXPECT_EQ(db.execAndGet("PRAGMA page_size").getInt(), 1024);
        }
        EXPECT_EQ(fs::status(PathOf(path)).permissions(), permissions);
        // Exactly one entry must be in the folder: no temporary copy or journal is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
        if (c.to.empty()) {
            // What other tools see: an ordinary SQLite file.
            EXPECT_EQ(
                RunShell("sqlite3 '" + PathOf(path).string() + "' 'SELECT count(*) FROM t' 2>&1"),
                "4\n");
        }
    }
}

// Journal header fields are big-endian: the bytes 00 00 04 00 read as 1024.
std::uint32_t BigEndian32(const Bytes& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The page images of a rollback journal's first segment that, decrypted
// under `key` with their page numbers, hold `marker`.
int ImagesHolding(const Bytes& journal, const std::wstring& key, const std::string& marker) {
    // Fewer than 28 bytes cannot hold the header fields read below.
    if (journal.size() < 28) {
        return 0;
    }
    // Header: magic, record count (0 until the journal is synced), nonce,
    // original page count, sector size, page size.
    std::size_t records = BigEndian32(journal, 8);
    const std::size_t sectorSize = BigEndian32(journal, 20);
    const std::size_t pageSize = BigEndian32(journal, 24);
    // With a count of 0, the journal's length is the only bound, so the loop ends when the next
    // record would pass the end.
    if (records == 0) {
        records = journal.size();
    }
    storage::PageCipher cipher(storage::DeriveKey(platform::ToUtf8(key)));
    int found = 0;
    // Records start one sector in, and each is a 4-byte page number, the page image and a 4-byte
    // checksum. With 512-byte sectors and 1024-byte pages, the first record is at 512, its image
    // at 516, its checksum at 1540, and the next record at 1544.
    for (std::size_t at = sectorSize; records > 0 && at + pageSize + 8 <= journal.size();
         at += pageSize + 8, --records) {
        Bytes image(journal.begin() + at + 4, journal.begin() + at + 4 + pageSize);
        // Each image is decrypted under the page number written before it, since the cipher ties
        // each page to its number.
        cipher.Decrypt(BigEndian32(journal, at), image.data(), pageSize);
        found += Contains(image, marker) ? 1 : 0;
    }
    return found;
}

TEST(DiskContentTest, NoPlaintextReachesTheDatabaseOrItsJournal) {
    test::TempFolder tmp;
    const std::wstring path = tmp.File("secret.nvk");
    const fs::path journalPath = PathOf(path + L"-journal");
    const std::string marker = "NORVAK-CLEARTEXT-MARKER";
    SQLite::Database db = storage::OpenDatabase(path, kKey);
    // temp_store 2 means memory, so temporary tables and indices never go to a temporary file
    // beside the database.
    EXPECT_EQ(db.execAndGet("PRAGMA temp_store").getInt(), 2);
    db.exec("PRAGMA page_size = 1024");
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    db.exec("BEGIN");
    SQLite::Statement insert(db, "INSERT INTO t (v) VALUES (?)");
    // More rows than the storage layer holds back from the file in memory.
    for (int row = 0; row < 8000; ++row) {
        // Each row is about 177 bytes, so 8000 rows come to about 1.4 MB of text with the marker.
        insert.bind(1, marker + std::string(150, '.') + std::to_string(row));
        insert.exec();
        insert.reset();
    }
    db.exec("COMMIT");
    const Bytes committed = test::ReadBytes(PathOf(path));
    EXPECT_FALSE(Contains(committed, marker));

    // A small cache makes the changed pages reach the file before commit.
    db.exec("PRAGMA cache_size = 5");
    db.exec("BEGIN");
    db.exec("UPDATE t SET v = 'rewritten ' || id");
    ASSERT_TRUE(fs::exists(journalPath));
    const Bytes journal = test::ReadBytes(journalPath);
    const Bytes during = test::ReadBytes(PathOf(path));
    // The file must have changed before commit, or the checks below would only see the committed
    // file.
    EXPECT_FALSE(during == committed) << "no page reached the file before commit";
    for (const Bytes* file : {&journal, &during}) {
        EXPECT_FALSE(Contains(*file, marker));
        EXPECT_FALSE(Contains(*file, "rewritten "));
    }
    // The journal does hold the old pages, encrypted under their numbers.
    EXPECT_GT(ImagesHolding(journal, kKey, marker), 0);
    // Rolling back rewrites the old pages from the journal and removes the journal; the count
    // shows all 8000 old rows came back.
    db.exec("ROLLBACK");

    EXPECT_FALSE(fs::exists(journalPath));
    EXPECT_FALSE(Contains(test::ReadBytes(PathOf(path)), marker));
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM t WHERE v LIKE '" + marker + "%'").getInt(),
              8000);
}

TEST(DiskContentTest, AKeyedDatabaseKeepsToItsRollbackJournal) {
    test::TempFolder tmp;
    const std::wstring path = tmp.File("secret.nvk");
    const std::string marker = "NORVAK-CLEARTEXT-MARKER";
    SQLite::Database db = storage::OpenDatabase(path, kKey);
    db.exec("CREATE TABLE t (v TEXT)");
    // A write-ahead log would take page images in the clear: the log cannot
    // be opened, so the write fails instead.
    db.exec("PRAGMA locking_mode = EXCLUSIVE");
    db.exec("PRAGMA journal_mode = WAL");
    EXPECT_THROW(db.exec("INSERT INTO t VALUES ('" + marker + "')"), SQLite::Exception);
    // Every file in the folder is checked, the database and any write-ahead log alike.
    for (const auto& item : fs::directory_iterator(tmp.path())) {
        EXPECT_FALSE(Contains(test::ReadBytes(item.path()), marker)) << item.path();
    }
}

TEST(CrashRecoveryTest, HotJournalRollsBackUnderTheRightKeyOnly) {
    const struct {
        std::wstring key;
        std::vector<std::wstring> otherKeys;
    } cases[] = {{kKey, {kOtherKey, L""}}, {L"", {kKey}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(L"under '" + c.key + L"'"));
        test::TempFolder tmp;
        const std::wstring path = tmp.File("crash.nvk");
        const fs::path journalPath = PathOf(path + L"-journal");
        std::vector<Bytes> blobs;
        for (std::uint32_t row = 0; row < 12; ++row) {
            blobs.push_back(RandomBytes(40000, 100 + row));
        }
        MakeDatabase(path, c.key, blobs, 4096);
        const Bytes before = test::ReadBytes(PathOf(path));

        ASSERT_TRUE(test::KillInsideTransaction(
            path, c.key,
            "UPDATE t SET b = randomblob(40000); INSERT INTO t (b) VALUES (randomblob(100000))"));
        // A hot journal must be left, and the file must already differ, so recovery has real work
        // to do.
        ASSERT_TRUE(fs::exists(journalPath));
        ASSERT_FALSE(test::ReadBytes(PathOf(path)) == before)
            << "nothing reached the file before the crash";

        // A connection that cannot read the file must leave the journal for
        // one that can, instead of throwing it away.
        const Bytes journal = test::ReadBytes(journalPath);
        for (const std::wstring& key : c.otherKeys) {
            EXPECT_EQ(FirstStatementResult(path, key), SQLITE_NOTADB);
            EXPECT_TRUE(SameBytes(test::ReadBytes(journalPath), journal));
        }

        {
            // The right key rolls the journal back on first read: the old blobs, no journal, and
            // below, the file byte for byte as before.
            SQLite::Database db = storage::OpenDatabase(path, c.key);
            EXPECT_TRUE(SameBlobs(ReadBlobs(db), blobs));
            EXPECT_FALSE(fs::exists(journalPath));
            EXPECT_EQ(IntegrityCheck(db), "ok");
        }
        EXPECT_TRUE(SameBytes(test::ReadBytes(PathOf(path)), before));
    }
}

// A file that keeps its bytes in memory and counts the writes it gets.
struct MemoryFile {
    // base comes first, so the sqlite3_file pointer handed to Write can be cast back to the
    // MemoryFile around it.
    sqlite3_file base{};
    Bytes bytes;
    int writes = 0;
    int failWrite = 0;  // the write (1-based) that fails, 0 for none

    int largest = 0;  // the largest write it was asked for

    // The file grows with zeros to cover the range, as a real file written past its end does; Put
    // itself counts no write.
    void Put(const void* data, int amount, sqlite3_int64 offset) {
        const auto end = static_cast<std::size_t>(offset + amount);
        if (bytes.size() < end) {
            bytes.resize(end);
        }
        std::memcpy(bytes.data() + offset, data, static_cast<std::size_t>(amount));
    }

    // Every call counts, the failing one too, and its size is recorded; a failing write stores
    // nothing.
    static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        auto* self = reinterpret_cast<MemoryFile*>(file);
        self->largest = std::max(self->largest, amount);
        if (++self->writes == self->failWrite) {
            return SQLITE_IOERR_WRITE;
        }
        self->Put(data, amount, offset);
        return SQLITE_OK;
    }

    MemoryFile() {
        // All files share one table in which only xWrite is set; every other method is null.
        static sqlite3_io_methods methods{};
        methods.xWrite = Write;
        base.pMethods = &methods;
    }
};

// Writes `amount` bytes of `value` at `offset` through `held` (or straight
// to the file when it will not hold them).
int HeldWrite(storage::HeldWrites& held, MemoryFile& file, int amount, sqlite3_int64 offset,
              unsigned char value) {
    int rc = SQLITE_OK;
    // Slot either gives room to copy the bytes into, or returns null when it will not hold them,
    // or sets rc to refuse the write.
    std::uint8_t* slot = held.Slot(&file.base, amount, offset, rc);
    if (rc != SQLITE_OK) {
        return rc;
    }
    const Bytes data(static_cast<std::size_t>(amount), value);
    if (slot == nullptr) {
        // Bytes going straight to the file use Put, which does not count as a write call, so
        // writes counts only the calls made by HeldWrites.
        file.Put(data.data(), amount, offset);
        return SQLITE_OK;
    }
    std::memcpy(slot, data.data(), data.size());
    return SQLITE_OK;
}

// Each case writes values 1, 2, 3, ... to one file directly and to another through HeldWrites, and
// after Flush both must match, so later writes win where they overlap. For "a header rewritten in
// part", bytes 0 to 7 end as 2, 8 to 19 as 3, and 20 to 511 as 2.
TEST(HeldWritesTest, FileEndsAsIfEveryWriteWentStraightThrough) {
    struct Write {
        int amount;
        sqlite3_int64 offset;
    };
    const struct Case {
        const char* name;
        std::vector<Write> writes;
        int mostWriteCalls;
    } cases[] = {
        {"ascending pages", {{4096, 0}, {4096, 4096}, {4096, 8192}}, 1},
        {"descending pages", {{4096, 8192}, {4096, 4096}, {4096, 0}}, 1},
        {"the same page again", {{4096, 4096}, {4096, 0}, {4096, 4096}}, 1},
        {"a journal: number, image, checksum", {{4, 512}, {1024, 516}, {4, 1540}, {4, 1544}}, 1},
        {"a header rewritten in part", {{28, 0}, {512, 0}, {12, 8}}, 3},
        {"more than one write call takes", {{100 * 1024, 0}, {100 * 1024, 100 * 1024}}, 2},
        {"more than is held", std::vector<Write>(12, {100 * 1024, 0}), 1},
        {"larger than one write call takes", {{200 * 1024, 0}, {4096, 0}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile direct;
        MemoryFile held;
        storage::HeldWrites writes;
        unsigned char value = 1;
        for (const auto& w : c.writes) {
            const Bytes data(static_cast<std::size_t>(w.amount), value);
            direct.Put(data.data(), w.amount, w.offset);
            ASSERT_EQ(HeldWrite(writes, held, w.amount, w.offset, value), SQLITE_OK);
            ++value;
        }
        ASSERT_EQ(writes.Flush(&held.base), SQLITE_OK);
        EXPECT_EQ(held.bytes, direct.bytes);
        // For "larger than one write call takes", one call and a largest write under 128 KiB
        // together mean that the 200 KiB write cannot pass through xWrite.
        EXPECT_LE(held.writes, c.mostWriteCalls);
        // The base unix VFS writes at most 128 KiB - 1 bytes in one call.
        EXPECT_LT(held.largest, 128 * 1024);
    }
}

// Pages 4096 to 8191 are held. A range touches them if it overlaps by one byte, as (0, 4097) does;
// a range that ends at 4096 or starts at 8192 does not.
TEST(HeldWritesTest, TellsWhichRangesItHolds) {
    MemoryFile file;
    storage::HeldWrites held;
    ASSERT_EQ(HeldWrite(held, file, 4096, 4096, 1), SQLITE_OK);
    EXPECT_TRUE(held.Touches(4096, 1));
    EXPECT_TRUE(held.Touches(8191, 100));
    EXPECT_TRUE(held.Touches(0, 4097));
    EXPECT_FALSE(held.Touches(0, 4096));
    EXPECT_FALSE(held.Touches(8192, 4096));
    ASSERT_EQ(held.Flush(&file.base), SQLITE_OK);
    EXPECT_FALSE(held.Touches(4096, 4096));
}

// The writes a failed flush held are lost, so every later flush and write
// must fail too until the owner recovers: a caller that ignored the first
// failure can never commit over the hole.
TEST(HeldWritesTest, AFailedFlushIsReportedUntilRecovered) {
    MemoryFile file;
    // The first xWrite fails, which is the one the first Flush makes.
    file.failWrite = 1;
    storage::HeldWrites held;
    ASSERT_EQ(HeldWrite(held, file, 4096, 0, 1), SQLITE_OK);
    EXPECT_EQ(held.Flush(&file.base), SQLITE_IOERR_WRITE);
    EXPECT_FALSE(held.Touches(0, 4096));
    EXPECT_EQ(held.Flush(&file.base), SQLITE_IOERR_WRITE);
    EXPECT_EQ(HeldWrite(held, file, 4096, 4096, 2), SQLITE_IOERR_WRITE);
    EXPECT_EQ(held.Failure(), SQLITE_IOERR_WRITE);
    held.Recover();
    ASSERT_EQ(HeldWrite(held, file, 4096, 4096, 2), SQLITE_OK);
    EXPECT_EQ(held.Flush(&file.base), SQLITE_OK);
    // Two calls reached the file: the failed one and the flush after Recover. The second Flush and
    // the refused write made none.
    EXPECT_EQ(file.writes, 2);
}

// Pages read ahead are served until something may have changed them; a
// read into fresh room that fails half way serves none of the old ones.
TEST(ReadAheadTest, ServesHeldPagesUntilTheyMayBeStale) {
    constexpr std::size_t kPage = 512;
    storage::ReadAhead pages;
    auto holdTwoToFive = [&] {
        // The room holds four pages; with Hold(2, 4) it serves pages 2 to 5, so its byte kPage is
        // the first byte of page 3.
        std::uint8_t* room = pages.Room(4 * kPage);
        room[kPage] = 3;
        pages.Hold(2, 4);
    };
    holdTwoToFive();
    EXPECT_EQ(pages.Find(1, kPage), nullptr);
    ASSERT_NE(pages.Find(3, kPage), nullptr);
    EXPECT_EQ(*pages.Find(3, kPage), 3);
    EXPECT_NE(pages.Find(5, kPage), nullptr);
    EXPECT_EQ(pages.Find(6, kPage), nullptr);

    // DropUnder takes an amount, an offset and the page size; ranges outside pages 2 to 5 keep
    // them all.
    pages.DropUnder(kPage, 0, kPage);       // page 1, before them
    pages.DropUnder(16, 5 * kPage, kPage);  // page 6, after them
    EXPECT_NE(pages.Find(2, kPage), nullptr);
    // A single byte written in page 5, at offset 2559, drops every held page, page 2 as well.
    pages.DropUnder(1, 5 * kPage - 1, kPage);  // the last byte of page 5
    EXPECT_EQ(pages.Find(2, kPage), nullptr);

    holdTwoToFive();
    // Asking for new room drops what was held, so a read into it that fails half way cannot serve
    // the old pages.
    pages.Room(8 * kPage);
    EXPECT_EQ(pages.Find(2, kPage), nullptr);

    EXPECT_FALSE(pages.Follows(7));
    EXPECT_TRUE(pages.Follows(8));
}

}  // namespace
}  // namespace Norvak
