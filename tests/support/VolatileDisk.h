#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Norvak::test {

// What a disk keeps of its files when the power goes: for each file, the
// content its last sync made durable; the changes made since are in the
// page cache only. Files are known by inode, so that a rename keeps them.
class VolatileDisk {
  public:
    bool Knows(ino_t file) const { return files_.count(file) != 0; }
    // Starts following `file`, whose content now counts as durable.
    void Follow(ino_t file, std::string content);
    void Wrote(ino_t file, std::int64_t offset, const void* bytes, std::size_t size);
    void Truncated(ino_t file, std::int64_t size);
    // Everything written to `file` so far is durable.
    void Synced(ino_t file);
    // The file is gone (removed, or replaced by a rename); its inode may
    // come back as another file.
    void Forget(ino_t file);

    // Sets every followed file in `folder` to what a power cut leaves: the
    // durable content; or, `torn`, every change made since, except that the
    // last write reaches only the 512-byte boundary before its middle.
    void Cut(const std::string& folder, bool torn) const;

  private:
    struct Change {
        bool truncate;
        std::int64_t offset;  // the new size, for a truncation
        std::string bytes;
    };
    struct File {
        std::string durable;
        std::vector<Change> since;
    };

    // `content` with `changes` made to it; with `tearLast`, the last write
    // torn as Cut says.
    static std::string Apply(std::string content, const std::vector<Change>& changes,
                             bool tearLast);

    std::map<ino_t, File> files_;
    ino_t lastWritten_ = 0;
};

}  // namespace Norvak::test
