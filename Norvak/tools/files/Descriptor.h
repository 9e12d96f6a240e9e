#pragma once

#include <unistd.h>

namespace Norvak::cli {

// A file descriptor, closed on scope exit when the tool opened it; the
// standard streams stay open.
class Descriptor {
  public:
    // A descriptor the tool opened (negative when the open failed).
    explicit Descriptor(int fd) : fd_(fd), owned_(fd >= 0) {}
    // One of the standard streams.
    static Descriptor Standard(int fd) { return Descriptor(fd, false); }
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    // Closes now, so that a failure to write the last bytes is seen.
    bool Close() {
        const bool owned = owned_;
        owned_ = false;
        return !owned || ::close(fd_) == 0;
    }

  private:
    Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}

    int fd_;
    bool owned_;
};

}  // namespace Norvak::cli
