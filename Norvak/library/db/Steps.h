#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>

#include <sqlite3.h>

#include <string>
#include <system_error>
#include <utility>

#include "core/Fail.h"
#include "platform/Text.h"
#include "storage/Database.h"
#include "storage/StructureCheck.h"
#include "storage/vfs/CipherVfs.h"

namespace Norvak {

// Throws step `Code`'s failure for the storage failure `failure`, with the
// system's reason when SQLite could not open, read or write a file. A hot
// journal refused as damaged is the whole cause: Reason() is
// std::errc::bad_message and Finding() names the journal and what is wrong.
template <int Code>
[[noreturn]] void FailAt(const SQLite::Exception& failure) {
    if (const std::string& journal = storage::RefusedJournal(); !journal.empty()) {
        FailAt<Code>(std::make_error_code(std::errc::bad_message), platform::FromUtf8(journal));
    }
    FailAt<Code>(storage::SystemReason(failure.getExtendedErrorCode()));
}

// Runs one coded step: a storage failure inside it becomes the step's
// Norvak::Exception; anything else passes through unchanged.
template <int Code, typename Step>
decltype(auto) AtStep(Step&& step) {
    storage::ForgetSystemFailure();
    try {
        return std::forward<Step>(step)();
    } catch (const SQLite::Exception& failure) {
        FailAt<Code>(failure);
    }
}

// AtStep, except that a file that does not read under its key (not a
// database to SQLite) fails with `WrongKey`.
template <int Code, int WrongKey, typename Step>
decltype(auto) AtKeyedStep(Step&& step) {
    return AtStep<Code>([&]() -> decltype(auto) {
        try {
            return std::forward<Step>(step)();
        } catch (const SQLite::Exception& failure) {
            if ((failure.getErrorCode() & 0xff) == SQLITE_NOTADB) {
                FailAt<WrongKey>();
            }
            throw;
        }
    });
}

// The database steps that carry a code.

// Opens the existing file at `path` (wide text or UTF-8) under `key`, as
// `access` says; a missing file fails and none is made. Every operation
// opens its first database here, so this is where none may start before the
// database key is set (Keys.h): until then it fails with `Code` and nothing
// is opened, created or written.
template <int Code, typename Path>
SQLite::Database OpenAt(const Path& path, const std::wstring& key,
                        storage::Access access = storage::Access::ReadWrite) {
    if (GetKey().empty()) {
        FailAt<Code>();
    }
    return AtStep<Code>([&] { return storage::OpenDatabase(path, key, access); });
}

// Begins a read transaction: every read while it lives sees one state of
// the file, and a writer elsewhere waits until it ends.
template <int Code>
SQLite::Transaction ReadAt(SQLite::Database& database) {
    return AtStep<Code>(
        [&] { return SQLite::Transaction(database, SQLite::TransactionBehavior::DEFERRED); });
}

// Checks the structure of the file open as `database` before any of its
// rows is read (storage/StructureCheck.h), inside the read transaction
// (ReadAt) that reads them: a damaged file fails with `Damaged` and the
// check's first finding; a file the check cannot read fails with `Code`, as
// does a wrong key.
template <int Code, int Damaged>
void CheckStructureAt(SQLite::Database& database) {
    const storage::StructureCheck check =
        AtStep<Code>([&] { return storage::CheckStructure(database); });
    if (check.readFailure) {
        FailAt<Code>(check.readFailure);
    }
    if (!check.fault.empty()) {
        FailAt<Damaged>(check.fault);
    }
}

// Executes a statement text that takes no values.
template <int Code>
void ExecuteAt(SQLite::Database& database, const std::string& sql) {
    AtStep<Code>([&] { database.exec(sql); });
}

// Prepares a statement that takes values.
template <int Code>
SQLite::Statement PrepareAt(SQLite::Database& database, const std::string& sql) {
    return AtStep<Code>([&] { return SQLite::Statement(database, sql); });
}

// Runs a prepared statement that returns no rows.
template <int Code>
void RunAt(SQLite::Statement& statement) {
    AtStep<Code>([&] { statement.exec(); });
}

// Runs a query up to its first row (check hasRow()); stepping further is
// outside the coded step.
template <int Code>
SQLite::Statement QueryAt(SQLite::Database& database, const std::string& sql) {
    return AtStep<Code>([&] {
        SQLite::Statement query(database, sql);
        query.executeStep();
        return query;
    });
}

// Prepares and runs a statement that takes one text value.
template <int Code>
void ExecuteWithTextAt(SQLite::Database& database, const std::string& sql,
                       const std::wstring& value) {
    AtStep<Code>([&] {
        SQLite::Statement statement(database, sql);
        statement.bind(1, platform::ToUtf8(value));
        statement.exec();
    });
}

}  // namespace Norvak
