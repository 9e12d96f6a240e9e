#include "audit/AuditedWrite.h"

#include "db/Steps.h"
#include "storage/Database.h"

namespace Norvak {

AuditedWrite::AuditedWrite(SQLite::Database database)
    : database_(std::make_unique<SQLite::Database>(std::move(database))) {}

void AuditedWrite::Commit() {
    // A replacement that takes the file's lock waits for this transaction;
    // anything else that moved the file since it began would leave this
    // change, and its events, for a file nobody reads.
    if (storage::HasMoved(*database_)) {
        FailAt<step::kLogEventWrite>(MovedFile());
    }
    AtStep<step::kLogEventWrite>([&] { transaction_->Commit(); });
}

}  // namespace Norvak
