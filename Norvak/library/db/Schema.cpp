#include "db/Schema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <set>
#include <string>

#include "core/Compatibility.h"

namespace Norvak::schema {
namespace {

// One object of a database's schema: its type, name, table and the text
// that defines it.
using SchemaRow = std::array<std::string, 4>;

std::multiset<SchemaRow> SchemaOf(SQLite::Database& database) {
    SQLite::Statement objects(database, "SELECT type, name, tbl_name, sql FROM main.sqlite_master");
    std::multiset<SchemaRow> rows;
    while (objects.executeStep()) {
        rows.insert({objects.getColumn(0).getString(), objects.getColumn(1).getString(),
                     objects.getColumn(2).getString(), objects.getColumn(3).getString()});
    }
    return rows;
}

// The schema of a new record file, made by the library's own statements in
// a database in memory: SQLite's texts for what it adds (the sequence table)
// and for what it stores in its own words (the index) come from SQLite.
// With `sealed`, the schema of a record file sealed once.
std::multiset<SchemaRow> RecordSchema(bool sealed) {
    SQLite::Database reference(":memory:", SQLite::OPEN_READWRITE);
    for (const std::string& statement :
         {std::string(compat::kCreateDBVersion), std::string(compat::kCreateComputerID),
          std::string(compat::kCreateOwner), compat::CreateEntry(),
          std::string(kCreatePublishedIndex)}) {
        reference.exec(statement);
    }
    if (sealed) {
        reference.exec(kCreateRecordIdentity);
        reference.exec(kCreateSeals);
    }
    return SchemaOf(reference);
}

const std::multiset<SchemaRow>& NewRecordSchema(bool sealed) {
    static const std::multiset<SchemaRow> plain = RecordSchema(false);
    static const std::multiset<SchemaRow> withSeals = RecordSchema(true);
    return sealed ? withSeals : plain;
}

}  // namespace

bool HasRecordSchema(SQLite::Database& database) {
    std::multiset<SchemaRow> rows = SchemaOf(database);
    // A missing published index counts as there.
    for (const SchemaRow& row : NewRecordSchema(false)) {
        if (row[0] == "index" && rows.count(row) == 0) {
            rows.insert(row);
        }
    }
    return rows == NewRecordSchema(false) || rows == NewRecordSchema(true);
}

bool HasSealTables(SQLite::Database& database, const char* schema) {
    SQLite::Statement query(database, std::string("SELECT count(*) FROM ") + schema +
                                          ".sqlite_master WHERE type='table' AND name='Seal'");
    query.executeStep();
    return query.getColumn(0).getInt() != 0;
}

}  // namespace Norvak::schema
