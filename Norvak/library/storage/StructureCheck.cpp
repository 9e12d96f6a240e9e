#include "storage/StructureCheck.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "platform/StackThread.h"
#include "storage/vfs/CipherVfs.h"

namespace Norvak::storage {
namespace {

// SQLite's integrity check stops at its first finding, and then runs no
// further step.
constexpr const char* kCheck = "PRAGMA main.integrity_check(1)";

// The line SQLite puts before the findings of its b-tree walk.
constexpr std::string_view kDatabaseLine = "*** in database main ***\n";

// Code in a schema that the check would run for every row: an index on an
// expression, a partial index's condition, a generated column. A crafted
// file could make each run cost what it likes; a record file or an audit
// log holds none. Views and virtual tables (no root page) go unchecked;
// CHECK constraints are left out of the check instead.
constexpr const char* kSchemaCode =
    "SELECT m.name FROM main.sqlite_master AS m, pragma_index_xinfo(m.name) AS x "
    "WHERE m.type = 'index' AND x.cid = -2 "
    "UNION ALL SELECT m.name FROM main.sqlite_master AS m, pragma_index_list(m.name) AS l "
    "WHERE m.type = 'table' AND m.rootpage > 0 AND l.partial "
    "UNION ALL SELECT m.name FROM main.sqlite_master AS m, pragma_table_xinfo(m.name) AS c "
    "WHERE m.type = 'table' AND m.rootpage > 0 AND c.hidden IN (2, 3) LIMIT 1";

// The check's budget: SQLite calls it every kStepsPerCall steps of its
// virtual machine. An honest file takes well under one step per byte (a
// table of empty rows with an index, the most per byte, about 0.3).
constexpr int kStepsPerCall = 1000;
constexpr std::uint64_t kStepsPerByte = 8;
constexpr std::uint64_t kFixedSteps = 1'000'000;

// The stack of the thread that runs the check: SQLite checks a b-tree page
// by page, recursing into each child, and a crafted file can chain every
// page into one branch. Measured, a level takes under 300 bytes.
constexpr std::size_t kStackPerPage = 1024;
constexpr std::size_t kFixedStack = 1 << 20;

// Counts the check's steps against its budget; SQLite stops the statement
// (SQLITE_INTERRUPT) when it returns non-zero. Called by SQLite.
struct Budget {
    std::uint64_t callsLeft;
    bool spent = false;
};

int Spend(void* context) noexcept {
    Budget& budget = *static_cast<Budget*>(context);
    if (budget.callsLeft == 0) {
        budget.spent = true;
        return 1;
    }
    --budget.callsLeft;
    return 0;
}

// While one lives, the connection's statements count against `budget` and
// leave CHECK constraints unchecked.
class BudgetedCheck {
  public:
    BudgetedCheck(SQLite::Database& database, Budget& budget) : database_(database) {
        database_.exec("PRAGMA ignore_check_constraints = ON");
        sqlite3_progress_handler(database_.getHandle(), kStepsPerCall, Spend, &budget);
    }
    ~BudgetedCheck() {
        sqlite3_progress_handler(database_.getHandle(), 0, nullptr, nullptr);
        sqlite3_exec(database_.getHandle(), "PRAGMA ignore_check_constraints = OFF", nullptr,
                     nullptr, nullptr);
    }
    BudgetedCheck(const BudgetedCheck&) = delete;
    BudgetedCheck& operator=(const BudgetedCheck&) = delete;

  private:
    SQLite::Database& database_;
};

// The first finding, run on the thread with the large stack. A damaged
// file fails some steps outright (SQLITE_CORRUPT): SQLite's words for that
// are the finding.
std::string FirstFinding(SQLite::Database& database, Budget& budget) {
    BudgetedCheck budgeted(database, budget);
    try {
        SQLite::Statement check(database, kCheck);
        check.executeStep();
        const std::string text = check.getColumn(0).getString();
        if (text == "ok") {
            return "";
        }
        return text.rfind(kDatabaseLine, 0) == 0 ? text.substr(kDatabaseLine.size()) : text;
    } catch (const SQLite::Exception& failure) {
        if ((failure.getErrorCode() & 0xff) == SQLITE_CORRUPT) {
            return failure.what();
        }
        if ((failure.getErrorCode() & 0xff) == SQLITE_INTERRUPT && budget.spent) {
            return "the check needs more steps than a file of its size can call for";
        }
        throw;
    }
}

}  // namespace

StructureCheck CheckStructure(SQLite::Database& database) {
    const auto pages =
        static_cast<std::uint64_t>(database.execAndGet("PRAGMA main.page_count").getInt64());
    const auto bytes =
        pages * static_cast<std::uint64_t>(database.execAndGet("PRAGMA main.page_size").getInt64());
    StructureCheck result;
    {
        SQLite::Statement code(database, kSchemaCode);
        if (code.executeStep()) {
            result.fault = "the schema holds code the check would run for every row (in " +
                           code.getColumn(0).getString() + ")";
            return result;
        }
    }
    Budget budget{(kFixedSteps + kStepsPerByte * bytes) / kStepsPerCall};
    int systemFailure = 0;
    const auto check = [&] {
        ForgetSystemFailure();
        try {
            result.fault = FirstFinding(database, budget);
        } catch (...) {
            systemFailure = KeptSystemFailure();
            throw;
        }
        systemFailure = KeptSystemFailure();
    };
    try {
        platform::RunWithStack(kFixedStack + kStackPerPage * pages, check);
    } catch (...) {
        KeepSystemFailure(systemFailure);
        throw;
    }
    // SQLite reports a page it could not read as a finding; the system's
    // reason says why it could not.
    KeepSystemFailure(systemFailure);
    if (!result.fault.empty()) {
        result.readFailure = SystemReason(SQLITE_IOERR_READ);
    }
    return result;
}

}  // namespace Norvak::storage
