#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace Norvak::platform {

// The current UTC time in whole seconds, read once from the system clock.
struct UtcTime {
    // The year, or nullopt when the system's calendar cannot hold the time
    // (gmtime_r refuses it).
    std::optional<long long> year;
    std::tm fields{};

    // The fields as strftime's `format` writes them (ASCII); empty when the
    // year is not known.
    std::string Format(const char* format) const;
};

// Reads the clock: the system's, or the one set by SetClockForTesting.
// Any thread may call it.
UtcTime Now();

// Makes Now() give `seconds` since the epoch instead of the system's time,
// until called with nullopt. For tests only: not safe while another thread
// reads the clock.
void SetClockForTesting(std::optional<std::time_t> seconds);

}  // namespace Norvak::platform
