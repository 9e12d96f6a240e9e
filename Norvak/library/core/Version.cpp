/*
 * Returns the library's version text, set at build time by NORVAK_VERSION_STRING.
 */
#include <norvak/Version.h>

namespace Norvak {

const char* Version() noexcept {
    return NORVAK_VERSION_STRING;
}

}  // namespace Norvak
