#pragma once

#include <norvak/Progress.h>

#include <cstdint>
#include <string>

namespace Norvak::cli {

// Progress of long work, shown on one line of stderr that is rewritten in
// place, only when stderr is a terminal and the work involves more than a few
// MiB. Library calls that report their progress show as a percentage; the
// others as a phase with no count; reading and writing bytes show how many
// are through. Every call, shown or not, is also where a stop signal
// (cli/Signals.h) cancels the work: each throws Stopped once one came, and so
// does a Percent callback, which cancels the library call it was given to.
class Progress {
  public:
    Progress();
    // Clears the line, so later messages start on a clean one.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows that `phase` runs now, over `bytes` bytes.
    void Phase(const std::string& phase, std::uint64_t bytes);

    // Shows that `done` bytes of `phase` are through, of `total` (0: not
    // known in advance).
    void Bytes(const std::string& phase, std::uint64_t done, std::uint64_t total);

    // A callback for a library call (norvak/Progress.h) that shows `phase`
    // with the percentage done, redrawn when the percentage changes.
    ProgressCallback Percent(const std::string& phase);

  private:
    void Show(const std::string& line);

    bool terminal_;
    bool shown_ = false;
};

}  // namespace Norvak::cli
