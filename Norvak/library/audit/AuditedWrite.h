#pragma once

#include <SQLiteCpp/Database.h>
#include <norvak/Keys.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "audit/AuditTrail.h"
#include "core/Fail.h"
#include "core/Timestamp.h"
#include "db/Steps.h"
#include "db/Transaction.h"
#include "platform/Text.h"
#include "storage/Leftovers.h"

namespace Norvak {

// The reason a write fails with when its record file is no longer the file
// at its path: ESTALE, as for a file gone from under an open handle.
inline std::error_code MovedFile() {
    return {ESTALE, std::generic_category()};
}

// One writing operation's transaction on a record file with the audit log
// attached: the record's changes and the events they leave are committed to
// both files at once (SQLite's super-journal), so they become durable
// together or not at all.
class AuditedWrite {
  public:
    // Opens the existing record file at `path`, runs `beforeBegin` when
    // given (what must come before the transaction: a setting, another
    // database to attach), attaches the audit log and begins the
    // transaction. A file replaced at `path` while this waited for its lock
    // is opened again, a few times. Throws Norvak::Exception:
    // `OpenCode` when the file cannot be opened; `FirstCode` (the
    // operation's first statement) when it does not read as a database under
    // the key or its lock is not had within the busy timeout, or when the
    // file at `path` was replaced at each try (Reason() MovedFile()); the
    // audit log's own codes when that cannot be attached; `OpenCode` with
    // the system's reason when the file cannot be written (a read-only file
    // system, no permission). A clock whose time
    // cannot be stored (Timestamp.h) fails with `OpenCode` before anything
    // is opened.
    template <int OpenCode, int FirstCode>
    static AuditedWrite OnRecord(
        const std::wstring& path,
        const std::function<void(SQLite::Database&)>& beforeBegin = nullptr);

    SQLite::Database& Database() { return *database_; }

    // Appends one signed event to the audit log in this transaction.
    void Log(const std::wstring& detail, int eventType) {
        audit::Append(*database_, audit::kAttached, detail, eventType);
    }

    // Commits the changes and their events. A record file that is no longer
    // the file at its path (renamed over or removed by something that does
    // not take its lock, see storage/ReplacementLock.h) is not committed
    // to: the transaction, events included, is rolled back. Throws
    // Norvak::Exception (step::kLogEventWrite; Reason() MovedFile() for a file that moved).
    void Commit();

  private:
    explicit AuditedWrite(SQLite::Database database);
    // Declared in this order so that the transaction ends before the
    // connection closes.
    std::unique_ptr<SQLite::Database> database_;
    std::unique_ptr<WriteTransaction> transaction_;
};

template <int OpenCode, int FirstCode>
AuditedWrite AuditedWrite::OnRecord(const std::wstring& path,
                                    const std::function<void(SQLite::Database&)>& beforeBegin) {
    // A record file replaced by a rename (a copy, a create, an import)
    // while this waited for its lock is opened again: a write to the old
    // file would be lost.
    constexpr int kAttempts = 10;
    StorableNowAt<OpenCode>();
    // What killed or failed writers left beside the file goes first.
    storage::ClearLeftovers(platform::ToUtf8(path), &GetKey());
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        AuditedWrite write(OpenAt<OpenCode>(path, GetKey()));
        // A file that cannot be written fails here with the system's
        // reason, not at the first write with none.
        if (const std::error_code reason = storage::WhyReadOnly(*write.database_, "main")) {
            FailAt<OpenCode>(reason);
        }
        AtStep<FirstCode>([&] {
            storage::ReadSchema(*write.database_);
            if (beforeBegin) {
                beforeBegin(*write.database_);
            }
        });
        audit::Attach(*write.database_);
        AtStep<FirstCode>(
            [&] { write.transaction_ = std::make_unique<WriteTransaction>(*write.database_); });
        if (!storage::HasMoved(*write.database_)) {
            return write;
        }
    }
    FailAt<FirstCode>(MovedFile());
}

}  // namespace Norvak
