#pragma once

#include <optional>
#include <string>
#include <system_error>

// Files made beside the file they serve (a record file, an export, an
// output) while an operation builds what is to take its place. Each is
// named after the file it serves, ".NAME.norvak-XXXXXX" (NAME the last part
// of the served path, cut at a character boundary so that the name, and the
// journals SQLite names after it, fit in NAME_MAX), and is held under an
// flock(2) for as long as its maker uses it. An flock belongs to the open
// file description, so SQLite opening and closing the same file (which drops
// every fcntl lock the process holds on it) leaves it in place. A file of
// that name whose lock is free has lost its maker (killed, or the machine
// went down) and may be removed by anyone (ClaimAbandoned).
namespace Norvak::platform {

// The path every temporary file serving `served` begins with: its folder,
// then ".NAME.norvak-". The folder is "./" for a path without one, so that
// SQLite can never take the path for a URI.
std::string TemporaryPrefix(const std::string& served);

// True when `name` (a last path component) is that of a temporary file
// whose path begins with `prefix` (TemporaryPrefix): the prefix's last
// component followed by exactly the six characters mkstemp(3) chooses.
bool IsTemporaryName(const std::string& name, const std::string& prefix);

// A new, empty temporary file serving `served` (mode 0600, whatever the
// umask), locked from before anyone else can claim it until this is
// destroyed. It is removed on destruction unless Keep was called.
// Not to be shared between threads.
class TemporaryFile {
  public:
    // Makes the file; error() says why none could be made (the system's
    // reason, as a std::generic_category() code).
    explicit TemporaryFile(const std::string& served);
    // Removes the file unless kept, then lets go of the lock.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Why no file was made; empty when one was.
    std::error_code error() const { return error_; }
    // Its path; empty when none was made.
    const std::string& path() const { return path_; }
    // A descriptor open for reading and writing at offset 0, valid while
    // this lives and until Keep.
    int descriptor() const { return fd_; }

    // The file has been moved to its place (or is to stay where it is): it
    // is not removed, and its lock is let go of now.
    void Keep();

  private:
    std::string path_;
    int fd_ = -1;
    std::error_code error_;
};

// A lock on a temporary file whose maker is gone, held while this lives.
class AbandonedFile {
  public:
    // Locks the file at `path` when its lock is free and it is still the
    // file at that path once locked; nothing when its maker still holds it,
    // it went away, or it cannot be opened (another user's file, say).
    static std::optional<AbandonedFile> Claim(const std::string& path);
    ~AbandonedFile();
    AbandonedFile(AbandonedFile&& other) noexcept;
    AbandonedFile(const AbandonedFile&) = delete;
    AbandonedFile& operator=(const AbandonedFile&) = delete;
    AbandonedFile& operator=(AbandonedFile&&) = delete;

    const std::string& path() const { return path_; }

  private:
    AbandonedFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::string path_;
    int fd_;
};

}  // namespace Norvak::platform
