/*
 * Now reads the system clock, or a time fixed by SetClockForTesting, as UTC fields; Format writes
 * them out.
 */
#include "platform/Clock.h"

namespace Norvak::platform {
namespace {

std::optional<std::time_t>& FixedTime() {
    static std::optional<std::time_t> fixed;
    return fixed;
}

}  // namespace

std::string UtcTime::Format(const char* format) const {
    if (!year) {
        return {};
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &fields);
    return std::string(text, length);
}

UtcTime Now() {
    const std::time_t now = FixedTime() ? *FixedTime() : std::time(nullptr);
    UtcTime time;
    if (gmtime_r(&now, &time.fields) != nullptr) {
        // tm_year counts years since 1900; year stays empty when gmtime_r fails, which makes
        // Format return nothing.
        time.year = 1900LL + time.fields.tm_year;
    }
    return time;
}

void SetClockForTesting(std::optional<std::time_t> seconds) {
    FixedTime() = seconds;
}

}  // namespace Norvak::platform
