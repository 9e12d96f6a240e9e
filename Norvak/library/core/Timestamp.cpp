/*
 * Checks whether a clock reading falls within the four-digit years that records store.
 */
#include "core/Timestamp.h"

namespace Norvak {

std::wstring UnstorableTime(const platform::UtcTime& time) {
    constexpr long long kFirstYear = 1000;
    constexpr long long kLastYear = 9999;
    // A time with no year gets its own wording.
    if (!time.year) {
        return L"the system clock gives a time the system's calendar cannot hold, which a record "
               L"cannot store (years 1000 to 9999)";
    }
    if (*time.year < kFirstYear || *time.year > kLastYear) {
        return L"the system clock says year " + std::to_wstring(*time.year) +
               L", which a record cannot store (1000 to 9999)";
    }
    // An empty string means the time can be stored.
    return {};
}

}  // namespace Norvak
