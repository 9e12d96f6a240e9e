/*
 * Keeps, per inode, a file's durable content and the writes and truncations made since, and, per
 * name, the folder's durable entries, so it can rebuild the folder as a power cut would leave it.
 * Entries and inodes share the same File objects: a Synced on an inode also changes what the
 * durable names hold, and after Forget a durable name still keeps its File alive. Wrote and
 * Truncated record changes, Synced folds them into durable content, FolderSynced makes the current
 * listing durable, and Cut rewrites the real folder from this state.
 */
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

std::string Read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::string content;
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// Puts `content` at `path`, made anew when nothing is there.
void Overwrite(const std::filesystem::path& path, const std::string& content) {
    // O_TRUNC drops whatever the file holds now; a file that is gone is created with mode 0600.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    // Loops because write may put fewer bytes than asked; a zero return or an error stops the loop
    // and throws after the descriptor is closed.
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

VolatileDisk::VolatileDisk(std::string folder) : folder_(std::move(folder)) {
    struct stat status {};
    // With no folder, or one that cannot be stat'ed, nothing is followed and device_ and inode_
    // stay 0.
    if (folder_.empty() || ::stat(folder_.c_str(), &status) != 0) {
        return;
    }
    device_ = status.st_dev;
    inode_ = status.st_ino;
    for (const auto& [name, inode] : Listing()) {
        Follow(inode, Read(std::filesystem::path(folder_) / name));
        // The entry and the inode share one File, so later syncs of the inode show in this durable
        // entry.
        entries_[name] = files_[inode];
    }
}

VolatileDisk::File& VolatileDisk::At(ino_t file) {
    // operator[] inserts an empty pointer for an unknown inode, which is filled here.
    std::shared_ptr<File>& followed = files_[file];
    if (!followed) {
        followed = std::make_shared<File>();
    }
    return *followed;
}

void VolatileDisk::Follow(ino_t file, std::string content) {
    File& followed = At(file);
    followed.durable = std::move(content);
    followed.since.clear();
}

void VolatileDisk::Wrote(ino_t file, std::int64_t offset, const void* bytes, std::size_t size) {
    File& followed = At(file);
    followed.since.push_back({false, offset, std::string(static_cast<const char*>(bytes), size)});
    followed.tracked = true;
    // Only writes set lastWritten_, so a truncation after a write leaves that write as the one a
    // torn cut tears.
    lastWritten_ = file;
}

void VolatileDisk::Truncated(ino_t file, std::int64_t size) {
    File& followed = At(file);
    followed.since.push_back({true, size, {}});
    followed.tracked = true;
}

void VolatileDisk::Synced(ino_t file) {
    File& followed = At(file);
    // Apply without tearing replays every change, in order, onto the durable content.
    followed.durable = Apply(std::move(followed.durable), followed.since, false);
    followed.since.clear();
}

void VolatileDisk::Forget(ino_t file) {
    // Entries keep their shared_ptr, so a durable name still holds the File after its inode is
    // forgotten; an inode reused later gets a fresh File from At.
    files_.erase(file);
    if (lastWritten_ == file) {
        lastWritten_ = 0;
    }
}

void VolatileDisk::FolderSynced() {
    entries_.clear();
    for (const auto& [name, inode] : Listing()) {
        // A file not seen before, made outside SQLite, counts as empty until its own sync; a
        // followed file keeps its state.
        if (!Knows(inode)) {
            Follow(inode, {});
        }
        entries_[name] = files_[inode];
    }
}

bool VolatileDisk::IsTheFolder(dev_t device, ino_t inode) const {
    return !folder_.empty() && device == device_ && inode == inode_;
}

std::map<std::string, ino_t> VolatileDisk::Listing() const {
    std::map<std::string, ino_t> listing;
    for (const auto& item : std::filesystem::directory_iterator(folder_)) {
        struct stat status {};
        // lstat, not stat, so symbolic links are skipped along with folders and other non-regular
        // files.
        if (::lstat(item.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            listing[item.path().filename().string()] = status.st_ino;
        }
    }
    return listing;
}

void VolatileDisk::Cut(bool torn) const {
    const std::filesystem::path folder(folder_);
    const std::map<std::string, ino_t> listing = Listing();
    if (torn) {
        // A torn cut touches only tracked files and leaves names as they are: each such file is
        // rewritten with all its changes, and the last write is torn when it belongs to this file.
        for (const auto& [name, inode] : listing) {
            const auto file = files_.find(inode);
            if (file != files_.end() && file->second->tracked) {
                Overwrite(folder / name,
                          Apply(file->second->durable, file->second->since, inode == lastWritten_));
            }
        }
        return;
    }
    // Names made, or renamed to, since the folder's last sync go; the
    // durable ones come back, each with its file's durable content.
    for (const auto& [name, inode] : listing) {
        // A rename target that replaced a durable name keeps its entry and is rewritten below.
        if (entries_.count(name) == 0 && ::unlink((folder / name).c_str()) != 0) {
            throw std::runtime_error("cannot remove " + name);
        }
    }
    for (const auto& [name, file] : entries_) {
        // Rewriting every durable name also recreates files removed since the folder's last sync.
        Overwrite(folder / name, file->durable);
    }
}

std::string VolatileDisk::Apply(std::string content, const std::vector<Change>& changes,
                                bool tearLast) {
    // The last write is the last change that is not a truncation.
    std::size_t last = changes.size();
    // Scans back for the last non-truncation; without tearLast, or when every change is a
    // truncation, last stays past the end and nothing is torn.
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
            // A truncation shrinks the content, or, with a larger size, extends it with zero
            // bytes.
            content.resize(offset);
            continue;
        }
        const std::size_t size =
            i == last ? change.bytes.size() / 2 / kSector * kSector : change.bytes.size();
        if (size == 0) {
            continue;
        }
        if (content.size() < offset + size) {
            // Growing with resize fills any gap before offset with zero bytes.
            content.resize(offset + size);
        }
        content.replace(offset, size, change.bytes, 0, size);
    }
    return content;
}

}  // namespace Norvak::test
