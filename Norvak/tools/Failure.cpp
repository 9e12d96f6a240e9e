#include "Failure.h"

#include "platform/Files.h"
#include "platform/Text.h"

namespace Norvak::cli {

void RequireFile(const std::string& path) {
    if (!platform::FileExists(path)) {
        throw Failure(kNoInput, path + ": no such file");
    }
}

Failure LibraryFailure(const std::string& what, const Exception& failure, int status,
                       const std::string& reason) {
    return Failure(status, what + ": " + platform::ToUtf8(failure.GetText()) +
                               (reason.empty() ? "" : " (" + reason + ")"));
}

}  // namespace Norvak::cli
