/*
 * Looks up the effective user's password entry with getpwuid_r and returns its name decoded from
 * UTF-8.
 */
#include "platform/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Text.h"

namespace Norvak::platform {

std::wstring CurrentUserName() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    constexpr std::size_t kLargestBuffer = 1 << 20;
    // getpwuid_r reports ERANGE when the buffer is too small; doubling stops at 1 MiB, and if that
    // still fails found is null and the name empty.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < kLargestBuffer) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_name == nullptr) {
        return {};
    }
    std::wstring name = FromUtf8(found->pw_name);
    return name.size() > 1023 ? std::wstring() : name;
}

}  // namespace Norvak::platform
