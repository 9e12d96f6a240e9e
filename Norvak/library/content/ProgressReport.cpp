#include "content/ProgressReport.h"

#include <algorithm>

#include "storage/Database.h"

namespace Norvak {
namespace {

// Calls come about this far apart: often enough for a percentage, rarely
// enough that a page-by-page count costs nothing.
constexpr std::uint64_t kStep = 1 << 20;

}  // namespace

void ProgressReport::Start(std::uint64_t total) {
    total_ = total;
    TellOrThrow();
}

void ProgressReport::Advance(std::uint64_t bytes) {
    if (!AdvanceQuietly(bytes)) {
        throw Cancelled{failure_};
    }
}

bool ProgressReport::AdvanceQuietly(std::uint64_t bytes) noexcept {
    if (failure_) {
        return false;
    }
    // What is counted after the last call (a read of the commit) is not
    // told.
    if (finished_) {
        return true;
    }
    // A count may pass its total (a page read twice, a file that grew
    // since the total was taken); it reaches the total only in Finish, so
    // that the callback sees done == total once, in the last call.
    const std::uint64_t most = total_ > 0 ? total_ - 1 : 0;
    done_ = std::min(most, done_ + std::min(bytes, total_));
    return done_ - told_ < kStep || Tell();
}

void ProgressReport::Finish() {
    finished_ = true;
    done_ = total_;
    TellOrThrow();
}

void ProgressReport::TellOrThrow() {
    if (!Tell()) {
        throw Cancelled{failure_};
    }
}

bool ProgressReport::Tell() noexcept {
    if (failure_) {
        return false;
    }
    told_ = done_;
    if (!callback_) {
        return true;
    }
    try {
        callback_(done_, total_);
        return true;
    } catch (...) {
        failure_ = std::current_exception();
        return false;
    }
}

void CopyLivePagesCounted(SQLite::Database& source, const std::string& target,
                          const std::wstring& targetKey, ProgressReport& report) {
    report.Start(storage::LiveBytes(source));
    const storage::MeteredFile metered = report.Count(source, storage::Metered::Reads);
    report.Run([&] { storage::CopyLivePages(source, target, targetKey); });
}

}  // namespace Norvak
