#pragma once

#include <string>

namespace Norvak::platform {

// Login name of the effective user; empty when it cannot be had or is longer
// than 1023 characters.
std::wstring CurrentUserName();

}  // namespace Norvak::platform
