#include <norvak/Keys.h>

#include <algorithm>
#include <cstdlib>

#include "platform/Memory.h"
#include "platform/Text.h"

#ifndef NORVAK_DEFAULT_KEY_PREFIX
#error "NORVAK_DEFAULT_KEY_PREFIX must be defined by the build"
#endif

namespace Norvak {
namespace {

// The database key, wiped when the program ends (and by
// SetApplicationKeyPart whenever it is replaced).
std::wstring& DatabaseKey() {
    static std::wstring key;
    static const platform::Wiped<std::wstring> wipedAtExit(key);
    return key;
}

// What the build requires of the built-in key prefix, required of the one
// the environment gives too: exactly 7 lower-case ASCII letters.
bool IsKeyPrefix(const std::wstring& prefix) {
    constexpr std::size_t kLength = 7;
    return prefix.size() == kLength && std::all_of(prefix.begin(), prefix.end(), [](wchar_t c) {
               return c >= L'a' && c <= L'z';
           });
}

}  // namespace

const std::wstring& GetKeyPrefix() {
    // Read once: the environment replaces the built-in default. The prefix
    // is the key of exported files, so it is wiped when the program ends.
    static std::wstring prefix = [] {
        const char* configured = std::getenv("NORVAK_KEY_PREFIX");
        return platform::FromUtf8(configured != nullptr ? configured : NORVAK_DEFAULT_KEY_PREFIX);
    }();
    static const platform::Wiped<std::wstring> wipedAtExit(prefix);
    return prefix;
}

const std::wstring& GetKey() {
    return DatabaseKey();
}

bool SetApplicationKeyPart(const std::wstring& applicationKeyPart) {
    std::wstring& key = DatabaseKey();
    // The old key is overwritten before its storage is given back or reused.
    platform::Wipe(key);
    key.clear();
    if (!IsKeyPrefix(GetKeyPrefix()) || applicationKeyPart.empty() ||
        !platform::IsEncodable(applicationKeyPart)) {
        return false;
    }
    // Built in one allocation, so that no partial copy is left in storage
    // given back on the way.
    key.reserve(GetKeyPrefix().size() + applicationKeyPart.size());
    key.append(GetKeyPrefix()).append(applicationKeyPart);
    return true;
}

void WipeSecret(void* data, std::size_t size) noexcept {
    platform::Wipe(data, size);
}

void DisableCoreDumps() {
    platform::DisableCoreDumps();
}

}  // namespace Norvak
