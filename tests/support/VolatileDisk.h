#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::test {

// What a disk keeps of one folder when the power goes, as ext4 without
// `dirsync` does. A file's content is durable as its last sync left it; the
// changes made since are in the page cache only. The folder's entries
// (which name holds which file) are durable as the last sync of the folder
// left them: a create, a rename or an unlink made since is undone by a power
// cut, so a file made and synced whose folder was not synced is gone, a
// file removed comes back with its durable content, and a rename leaves the
// old name and the old file at the new one. Files are known by inode, so
// that a rename keeps them.
class VolatileDisk {
  public:
    // Follows `folder`: its regular files, their names and their content,
    // count as durable now.
    explicit VolatileDisk(std::string folder = {});

    bool Knows(ino_t file) const { return files_.count(file) != 0; }
    // Follows `file` (again), whose content now counts as durable.
    void Follow(ino_t file, std::string content);
    void Wrote(ino_t file, std::int64_t offset, const void* bytes, std::size_t size);
    void Truncated(ino_t file, std::int64_t size);
    // Everything written to `file` so far is durable.
    void Synced(ino_t file);
    // The file leaves the folder (removed, or replaced by a rename); its
    // inode may come back as another file. The folder's durable entries
    // keep what they name of it.
    void Forget(ino_t file);
    // The folder's entries as they are now are durable. A file in it that is
    // not followed (made by other means than SQLite and not synced yet) is
    // durable as an empty file until it is synced.
    void FolderSynced();
    // True when `folder` is the followed folder (same device and inode).
    bool IsTheFolder(dev_t device, ino_t inode) const;

    // Sets the folder to what a power cut leaves: its durable entries, each
    // with its durable content; or, `torn`, every change made since, to the
    // entries and the files, except that the last write reaches only the
    // 512-byte boundary before its middle.
    void Cut(bool torn) const;

  private:
    struct Change {
        bool truncate;
        std::int64_t offset;  // the new size, for a truncation
        std::string bytes;
    };
    struct File {
        std::string durable;
        std::vector<Change> since;
        // Written through SQLite, whose writes are seen one by one (Wrote,
        // Truncated); the platform layer's are seen at their syncs only,
        // and a torn cut leaves a file that only they wrote as it is.
        bool tracked = false;
    };

    // The followed file `file`, followed from now on with nothing durable
    // when it was not.
    File& At(ino_t file);

    // The regular files now in the folder, by name.
    std::map<std::string, ino_t> Listing() const;

    // `content` with `changes` made to it; with `tearLast`, the last write
    // torn as Cut says.
    static std::string Apply(std::string content, const std::vector<Change>& changes,
                             bool tearLast);

    std::string folder_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::map<ino_t, std::shared_ptr<File>> files_;
    // The folder's durable entries.
    std::map<std::string, std::shared_ptr<File>> entries_;
    ino_t lastWritten_ = 0;
};

}  // namespace Norvak::test
