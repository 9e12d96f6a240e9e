#include "support/VolatileDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace Norvak::test {
namespace {

// A torn write reaches the disk up to a sector boundary: here the last one
// before its middle.
constexpr std::size_t kSector = 512;

void Overwrite(const std::filesystem::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        written = put > 0;
        done += written ? static_cast<std::size_t>(put) : 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written) {
        throw std::runtime_error("cannot set back " + path.string());
    }
}

}  // namespace

void VolatileDisk::Follow(ino_t file, std::string content) {
    files_[file] = File{std::move(content), {}};
}

void VolatileDisk::Wrote(ino_t file, std::int64_t offset, const void* bytes, std::size_t size) {
    files_[file].since.push_back(
        {false, offset, std::string(static_cast<const char*>(bytes), size)});
    lastWritten_ = file;
}

void VolatileDisk::Truncated(ino_t file, std::int64_t size) {
    files_[file].since.push_back({true, size, {}});
}

void VolatileDisk::Synced(ino_t file) {
    File& followed = files_[file];
    followed.durable = Apply(std::move(followed.durable), followed.since, false);
    followed.since.clear();
}

void VolatileDisk::Forget(ino_t file) {
    files_.erase(file);
    if (lastWritten_ == file) {
        lastWritten_ = 0;
    }
}

void VolatileDisk::Cut(const std::string& folder, bool torn) const {
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(item.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        auto file = files_.find(status.st_ino);
        if (file == files_.end()) {
            continue;  // not touched since the disk was followed
        }
        Overwrite(item.path(), torn ? Apply(file->second.durable, file->second.since,
                                            file->first == lastWritten_)
                                    : file->second.durable);
    }
}

std::string VolatileDisk::Apply(std::string content, const std::vector<Change>& changes,
                                bool tearLast) {
    // The last write is the last change that is not a truncation.
    std::size_t last = changes.size();
    for (std::size_t i = changes.size(); tearLast && i-- > 0;) {
        if (!changes[i].truncate) {
            last = i;
            break;
        }
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& change = changes[i];
        const auto offset = static_cast<std::size_t>(change.offset);
        if (change.truncate) {
            content.resize(offset);
            continue;
        }
        const std::size_t size =
            i == last ? change.bytes.size() / 2 / kSector * kSector : change.bytes.size();
        if (size == 0) {
            continue;
        }
        if (content.size() < offset + size) {
            content.resize(offset + size);
        }
        content.replace(offset, size, change.bytes, 0, size);
    }
    return content;
}

}  // namespace Norvak::test
