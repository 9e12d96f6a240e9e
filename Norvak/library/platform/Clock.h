#pragma once

#include <string>

namespace Norvak::platform {

// The current UTC time in whole seconds as "%Y-%m-%d %H:%M:%S".
std::wstring TimestampNow();

}  // namespace Norvak::platform
