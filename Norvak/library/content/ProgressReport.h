#pragma once

#include <SQLiteCpp/Database.h>
#include <norvak/Progress.h>

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "storage/MeteredFile.h"

namespace Norvak {

// One operation's side of a ProgressCallback (norvak/Progress.h): counts the
// bytes done, clamps them to the total and tells the callback about once a
// MiB. When the callback throws, what it threw travels out of the operation
// inside a Cancelled, past the library's own handling of failures, and the
// operation's public function throws it unchanged:
//
//     void Record::Operation(const ProgressCallback& progress) try {
//         ProgressReport report(progress);
//         ...
//     } catch (const ProgressReport::Cancelled& cancelled) {
//         cancelled.Rethrow();
//     }
class ProgressReport {
  public:
    // Carries the exception the callback threw.
    struct Cancelled {
        std::exception_ptr failure;
        [[noreturn]] void Rethrow() const { std::rethrow_exception(failure); }
    };

    explicit ProgressReport(const ProgressCallback& callback) : callback_(callback) {}
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // Sets the total and makes the first call (done 0). Throws Cancelled.
    void Start(std::uint64_t total);

    // Counts `bytes` more done. Throws Cancelled.
    void Advance(std::uint64_t bytes);

    // Advance for a caller inside SQLite (a VFS method), through which no
    // exception may pass: false when the callback threw (now or before),
    // and the caller is to fail what it was doing.
    bool AdvanceQuietly(std::uint64_t bytes) noexcept;

    // The last call, done == total. Throws Cancelled.
    void Finish();

    // While the result lives, every read or write (`what`) SQLite makes to
    // the main database file of `database` counts as done (AdvanceQuietly).
    // Throws SQLite::Exception.
    storage::MeteredFile Count(SQLite::Database& database, storage::Metered what) {
        return storage::MeteredFile(database, "main", what,
                                    [this](std::uint64_t bytes) { return AdvanceQuietly(bytes); });
    }

    // Runs `work`, a statement that AdvanceQuietly may stop: when the
    // callback threw, Cancelled is thrown in place of the failure the
    // statement ended with.
    template <typename Work>
    decltype(auto) Run(Work&& work) {
        try {
            return std::forward<Work>(work)();
        } catch (...) {
            if (failure_) {
                throw Cancelled{failure_};
            }
            throw;
        }
    }

  private:
    // Calls the callback with done_ unless it has thrown before; false when
    // it throws (now or before).
    bool Tell() noexcept;
    void TellOrThrow();

    const ProgressCallback& callback_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t told_ = 0;
    bool finished_ = false;
    std::exception_ptr failure_;
};

// storage::CopyLivePages, with `report` started on the bytes of the live
// pages of `source` and told those read. Throws as CopyLivePages, and
// ProgressReport::Cancelled.
void CopyLivePagesCounted(SQLite::Database& source, const std::string& target,
                          const std::wstring& targetKey, ProgressReport& report);

}  // namespace Norvak
