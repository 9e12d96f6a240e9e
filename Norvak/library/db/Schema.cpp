#include "db/Schema.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <array>
#include <set>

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
const std::multiset<SchemaRow>& NewRecordSchema() {
    static const std::multiset<SchemaRow> rows = [] {
        SQLite::Database reference(":memory:", SQLite::OPEN_READWRITE);
        for (const std::string& statement :
             {std::string(compat::kCreateDBVersion), std::string(compat::kCreateComputerID),
              std::string(compat::kCreateOwner), compat::CreateEntry(),
              std::string(kCreatePublishedIndex)}) {
            reference.exec(statement);
        }
        return SchemaOf(reference);
    }();
    return rows;
}

}  // namespace

bool HasRecordSchema(SQLite::Database& database) {
    const std::multiset<SchemaRow>& expected = NewRecordSchema();
    std::multiset<SchemaRow> rows = SchemaOf(database);
    // A missing published index counts as there.
    for (const SchemaRow& row : expected) {
        if (row[0] == "index" && rows.count(row) == 0) {
            rows.insert(row);
        }
    }
    return rows == expected;
}

}  // namespace Norvak::schema
