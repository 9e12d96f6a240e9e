#pragma once

#include <filesystem>
#include <string>
#include <type_traits>

#include "core/Fail.h"
#include "platform/Text.h"

namespace Norvak {

static_assert(std::is_same_v<std::filesystem::path::value_type, char>,
              "a path's native form is taken as bytes");

// The bytes of `path`, which the library uses as its UTF-8 name. A path
// whose bytes are not UTF-8 fails at `Refused`: its name has no wide text to
// log or compare, and read with U+FFFD in place of its bytes it would name
// another file.
template <int Refused>
const std::string& Utf8Path(const std::filesystem::path& path) {
    if (!platform::IsUtf8(path.native())) {
        FailAt<Refused>();
    }
    return path.native();
}

}  // namespace Norvak
