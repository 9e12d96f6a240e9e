#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include "Schema.h"
#include "Sql.h"
#include "StepCode.h"
#include "storage/AtomicFile.h"

namespace Norvak {

Record::Record(const std::wstring& newPath, const Record& source) : Path(newPath) {
    // Neither the source nor the file the copy replaces may keep a crash's
    // half-finished transaction (see storage::RollBackInterrupted).
    AtStep<100>([&] {
        storage::RollBackInterrupted(source.Path, GetKey());
        storage::RollBackInterrupted(Path, GetKey());
    });
    if (!storage::CopyFileOver(source.Path, Path)) {
        FailAt<100>();
    }
    SQLite::Database copy = OpenAt<110>(Path, GetKey());
    UserProxy user;
    ExecuteWithTextAt<120>(copy, schema::kClaimComputerID, user.ComputerID);
    ExecuteWithTextAt<130>(copy, schema::kClaimOwner, user.UserName);
}

std::wstring Record::GetOwner() const {
    SQLite::Database database = OpenAt<1400>(Path, GetKey());
    SQLite::Statement query = QueryAt<1415>(database, "SELECT val FROM Owner");
    return query.hasRow() ? sql::Text(query.getColumn("val")) : std::wstring();
}

}  // namespace Norvak
