#include "identity/keys/KeyFile.h"

#include <sys/stat.h>

#include <cstdio>

#include "identity/Error.h"
#include "platform/Result.h"
#include "platform/files/InputFile.h"

namespace Norvak::identity {
namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw Error(Failure::kKeyFileRefused, "the private key file " + path + " " + why);
}

[[noreturn]] void CannotRead(const std::string& path, std::error_code reason) {
    throw Error(Failure::kSystem,
                "cannot read the private key file " + path + ": " + reason.message(), reason);
}

}  // namespace

CryptoPP::SecByteBlock ReadKeyFile(const std::string& path) {
    platform::InputFile file(path);
    if (file.error() == std::errc::too_many_symbolic_link_levels) {
        Refuse(path, "is a symbolic link");
    }
    if (file.error() == std::errc::invalid_argument) {
        Refuse(path, "is not a regular file");
    }
    if (file.error()) {
        CannotRead(path, file.error());
    }
    // The permissions are looked up by the path; the file there is then
    // checked to be still the one opened, unchanged (a change of its mode
    // moves its change time), so they are the opened file's own.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        CannotRead(path, platform::SystemError());
    }
    if (const std::error_code changed = file.CheckUnchanged()) {
        CannotRead(path, changed);
    }
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        Refuse(path, std::string("may be read or written by others than its owner (mode ") + mode +
                         "); make it 0600");
    }
    if (file.size() > kLargestKeyFile) {
        Refuse(path, "is too large for a private key file");
    }
    CryptoPP::SecByteBlock bytes(static_cast<std::size_t>(file.size()));
    if (const std::error_code error = file.Read(bytes.data(), bytes.size())) {
        CannotRead(path, error);
    }
    return bytes;
}

}  // namespace Norvak::identity
