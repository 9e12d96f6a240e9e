/*
 * Reads and writes a record file's seal tables through SQLiteCpp and computes the running digest
 * over its published versions. WalkVersions is the single pass that folds each published row, in
 * id order, into a digest that starts at the identity's HistoryBase. ReadVersions keeps every step
 * of that walk, and StartHistoryAtNewest keeps only the last two. The readers check for the seal
 * tables first and report nothing for a file without them. EnsureIdentity and TakeSeals create the
 * tables when needed, while InsertSeal assumes they exist.
 */
#include "seal/SealStore.h"

#include <SQLiteCpp/Statement.h>
#include <cryptopp/osrng.h>

#include <algorithm>
#include <string>

#include "db/Schema.h"

namespace Norvak::seals {
namespace {

// Length in bytes of a new record id, which EnsureIdentity fills with random bytes.
constexpr std::size_t kRecordIdSize = 16;

// The running digests of `database`'s published versions from `base`,
// handed to `each` in id order with their rows.
template <typename Each>
void WalkVersions(SQLite::Database& database, const Sha256& base, Each&& each) {
    SQLite::Statement query(database,
                            std::string(kVersionColumns) + " WHERE Published<>0 ORDER BY id");
    Sha256 history = base;
    while (query.executeStep()) {
        VersionRow row = ReadVersion(query);
        // Each digest chains from the one before it, so adding, removing or changing any earlier
        // published row changes every later digest. For example, with published ids 3 and 5, the
        // digest after 5 is NextHistory(NextHistory(base, row 3), row 5).
        history = NextHistory(history, row);
        each(std::move(row), history);
    }
}

}  // namespace

std::optional<RecordIdentity> ReadIdentity(SQLite::Database& database) {
    // Without the seal tables the file was never sealed, and querying would fail on the missing
    // table.
    if (!schema::HasSealTables(database)) {
        return std::nullopt;
    }
    SQLite::Statement query(database, "SELECT Id, HistoryBase, BaseEntry FROM RecordIdentity");
    RecordIdentity identity;
    // If the tables exist but hold no row, the result has an empty id, a zero-filled base and
    // BaseEntry 0.
    if (query.executeStep()) {
        identity.id = query.getColumn(0).getString();
        const std::string base = query.getColumn(1).getString();
        // A stored base of the wrong length leaves historyBase zero-filled rather than cutting or
        // padding it.
        if (base.size() == identity.historyBase.size()) {
            std::copy(base.begin(), base.end(), identity.historyBase.begin());
        }
        identity.baseEntry = query.getColumn(2).getInt64();
    }
    return identity;
}

RecordIdentity EnsureIdentity(SQLite::Database& database) {
    if (std::optional<RecordIdentity> identity = ReadIdentity(database)) {
        return *identity;
    }
    // Both tables are created together, so HasSealTables sees either both or neither from this
    // path.
    database.exec(schema::kCreateRecordIdentity);
    database.exec(schema::kCreateSeals);
    RecordIdentity identity;
    identity.id.resize(kRecordIdSize);
    CryptoPP::AutoSeededRandomPool random;
    // The id is 16 bytes from an auto-seeded random pool, so two files sealed apart get different
    // ids.
    random.GenerateBlock(reinterpret_cast<unsigned char*>(identity.id.data()), identity.id.size());
    SQLite::Statement insert(database,
                             "INSERT INTO RecordIdentity (Id, HistoryBase, BaseEntry) "
                             "VALUES (?, ?, 0)");
    // Bound through the pointer-and-size overload, which SQLiteCpp stores as a blob, so every byte
    // is kept exactly.
    insert.bind(1, identity.id.data(), static_cast<int>(identity.id.size()));
    // A new identity starts its digest at the value-initialized base with BaseEntry 0, so every
    // published version is hashed from the first one on.
    insert.bind(2, identity.historyBase.data(), static_cast<int>(identity.historyBase.size()));
    insert.exec();
    return identity;
}

std::vector<StoredSeal> ReadSeals(SQLite::Database& database) {
    std::vector<StoredSeal> seals;
    if (!schema::HasSealTables(database)) {
        return seals;
    }
    SQLite::Statement query(database,
                            "SELECT id, EntryId, Statement, Signature FROM Seal ORDER BY id");
    while (query.executeStep()) {
        seals.push_back({query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
                         query.getColumn(2).getString(), query.getColumn(3).getString()});
    }
    return seals;
}

std::size_t CountSeals(SQLite::Database& database) {
    if (!schema::HasSealTables(database)) {
        return 0;
    }
    // Counts all rows, whatever their verdict would be.
    return static_cast<std::size_t>(database.execAndGet("SELECT count(*) FROM Seal").getInt64());
}

std::int64_t InsertSeal(SQLite::Database& database, std::int64_t entryId,
                        const std::string& statement, const std::string& signature) {
    SQLite::Statement insert(database,
                             "INSERT INTO Seal (EntryId, Statement, Signature) VALUES (?, ?, ?)");
    insert.bind(1, entryId);
    // The statement is binary wire encoding, so it is bound as a blob; the signature is bound as
    // text.
    insert.bind(2, statement.data(), static_cast<int>(statement.size()));
    insert.bind(3, signature);
    insert.exec();
    // The rowid of the insert just made on this connection, which becomes the seal's id.
    return database.getLastInsertRowid();
}

std::map<std::int64_t, SealedVersion> ReadVersions(SQLite::Database& database,
                                                   const RecordIdentity& identity) {
    std::map<std::int64_t, SealedVersion> versions;
    WalkVersions(database, identity.historyBase, [&](VersionRow row, const Sha256& history) {
        const std::int64_t id = row.id;
        // Rows arrive in ascending id order, so hinting at the end makes each insert constant
        // time.
        versions.emplace_hint(versions.end(), id, SealedVersion{std::move(row), history});
    });
    return versions;
}

void StartHistoryAtNewest(SQLite::Database& copy) {
    const std::optional<RecordIdentity> identity = ReadIdentity(copy);
    if (!identity) {
        // An unsealed copy has no running digest to carry over.
        return;
    }
    // The digest before each version, until the newest.
    Sha256 before = identity->historyBase;
    Sha256 last = identity->historyBase;
    std::int64_t newest = identity->baseEntry;
    WalkVersions(copy, identity->historyBase, [&](VersionRow row, const Sha256& history) {
        // After the walk, `before` holds the digest just before the newest version and `last`
        // holds the newest version's own digest. For example, with versions 2, 4 and 9, `before`
        // ends as the digest after 4 and `newest` as 9. With a single version, `before` stays at
        // the base, and with none nothing changes but the write.
        before = last;
        last = history;
        newest = row.id;
    });
    // With this as the new base, the kept newest version hashes to the same running digest its
    // seals recorded. BaseEntry lets a check tell that seals naming lower ids lost their versions
    // to the import.
    SQLite::Statement update(copy, "UPDATE RecordIdentity SET HistoryBase = ?, BaseEntry = ?");
    update.bind(1, before.data(), static_cast<int>(before.size()));
    update.bind(2, newest);
    update.exec();
}

void TakeSeals(SQLite::Database& database, const char* source) {
    // The source was never sealed, so main's tables are dropped and no identity or seals from
    // before remain.
    if (!schema::HasSealTables(database, source)) {
        database.exec("DROP TABLE IF EXISTS main.Seal");
        database.exec("DROP TABLE IF EXISTS main.RecordIdentity");
        return;
    }
    if (!schema::HasSealTables(database)) {
        database.exec(schema::kCreateRecordIdentity);
        database.exec(schema::kCreateSeals);
    }
    const std::string from(source);
    // Rows are replaced, not merged. SELECT * copies columns by position, so both files' tables
    // need the same column order.
    database.exec("DELETE FROM main.RecordIdentity");
    database.exec("INSERT INTO main.RecordIdentity SELECT * FROM " + from + ".RecordIdentity");
    database.exec("DELETE FROM main.Seal");
    database.exec("INSERT INTO main.Seal SELECT * FROM " + from + ".Seal");
}

}  // namespace Norvak::seals
