#pragma once

#include <norvak/Exception.h>

#include <string>
#include <system_error>

#include "core/Fail.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace Norvak {

// Records and events store their times as "%Y-%m-%d %H:%M:%S" and anchors
// as "%Y-%m-%dT%H:%M:%SZ": four digits of year, which their readers require.
// A time outside years 1000 to 9999 cannot be stored.

// Empty when `time` can be stored; otherwise what the clock says, in words.
std::wstring UnstorableTime(const platform::UtcTime& time);

// The current time, read once. Throws Norvak::Exception `Code` when it
// cannot be stored, with Reason() std::errc::value_too_large and Finding()
// saying what the clock says; a writer calls it before it writes anything,
// so that a refused time changes nothing.
template <int Code>
platform::UtcTime StorableNowAt() {
    platform::UtcTime now = platform::Now();
    if (const std::wstring refusal = UnstorableTime(now); !refusal.empty()) {
        FailAt<Code>(std::make_error_code(std::errc::value_too_large), refusal);
    }
    return now;
}

// StorableNowAt as records and events store it.
template <int Code>
std::wstring TimestampAt() {
    return platform::FromUtf8(StorableNowAt<Code>().Format("%Y-%m-%d %H:%M:%S"));
}

}  // namespace Norvak
