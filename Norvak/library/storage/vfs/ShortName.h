#pragma once

#include <string>

// SQLite's unix file layer keeps the paths it is given in buffers of its own
// fixed size (512 bytes), shorter than the paths the system takes. A longer
// path reaches it as a descriptor of the file's folder and the file's own
// name ("/proc/self/fd/N/name"), which names the same file for as long as
// the descriptor is open. SQLite itself keeps the full path, so the names it
// derives and stores (a journal's, a super-journal's list) stay the same for
// every process.
namespace Norvak::storage {

class ShortName {
  public:
    // `path` may be null (SQLite's temporary files); it must outlive this.
    explicit ShortName(const char* path);
    ~ShortName();
    ShortName(const ShortName&) = delete;
    ShortName& operator=(const ShortName&) = delete;

    // The name to give SQLite's unix layer: `path` itself when it is short
    // enough or its folder cannot be opened (the open then fails there).
    const char* get() const { return alias_.empty() ? path_ : alias_.c_str(); }
    // True when get() is not `path` itself.
    bool shortened() const { return !alias_.empty(); }

  private:
    const char* path_;
    int folder_ = -1;
    std::string alias_;
};

}  // namespace Norvak::storage
