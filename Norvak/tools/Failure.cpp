#include "Failure.h"

#include <norvak/Text.h>
#include <sys/stat.h>

namespace Norvak::cli {

void RequireFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw Failure(kNoInput, path + ": a folder, not a file");
    }
    if (::stat(path.c_str(), &info) != 0) {
        throw Failure(kNoInput, path + ": no such file");
    }
}

Failure LibraryFailure(const std::string& what, const Exception& failure, int status,
                       std::string reason) {
    // The steps that read a file's schema first fail there on a wrong key.
    const std::wstring& step = failure.GetText();
    if (reason.empty() && (step == L"NorvakProxy:1505" || step == L"NorvakProxy:1705")) {
        reason = kWrongKey;
    }
    return Failure(status,
                   what + ": " + ToUtf8(step) + (reason.empty() ? "" : " (" + reason + ")"));
}

}  // namespace Norvak::cli
