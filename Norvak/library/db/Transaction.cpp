#include "db/Transaction.h"

#include <sqlite3.h>

namespace Norvak {

WriteTransaction::WriteTransaction(SQLite::Database& database) : database_(&database) {
    database.exec("BEGIN IMMEDIATE");
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept : database_(other.database_) {
    other.database_ = nullptr;
}

WriteTransaction::~WriteTransaction() {
    // Nothing may escape a destructor; a failed rollback leaves the journal,
    // which the next opener of the file rolls back.
    if (database_ != nullptr && sqlite3_get_autocommit(database_->getHandle()) == 0) {
        sqlite3_exec(database_->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void WriteTransaction::Commit() {
    database_->exec("COMMIT");
    database_ = nullptr;
}

}  // namespace Norvak
