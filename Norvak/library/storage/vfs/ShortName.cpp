#include "storage/vfs/ShortName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace Norvak::storage {
namespace {

// Paths up to this length go through as they are; the unix layer's buffers
// hold 512 bytes, and it adds suffixes of its own.
constexpr std::size_t kLongestPassed = 480;

}  // namespace

ShortName::ShortName(const char* path) : path_(path) {
    if (path == nullptr || std::strlen(path) <= kLongestPassed) {
        return;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return;
    }
    const std::string folder = slash == path ? std::string("/") : std::string(path, slash);
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ >= 0) {
        alias_ = "/proc/self/fd/" + std::to_string(folder_) + slash;
    }
}

ShortName::~ShortName() {
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

}  // namespace Norvak::storage
