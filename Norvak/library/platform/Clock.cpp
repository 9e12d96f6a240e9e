#include "platform/Clock.h"

#include <ctime>

namespace Norvak::platform {

std::wstring TimestampNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::wstring(text, text + length);
}

}  // namespace Norvak::platform
