#include "cli/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/Signals.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// Work below this size ends before progress would be of any use.
constexpr std::uint64_t kShownFrom = 4 * kMiB;

std::string Mebibytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMiB);
    return text;
}

}  // namespace

Progress::Progress() : terminal_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::Phase(const std::string& phase, std::uint64_t bytes) {
    ThrowIfStopped();
    if (terminal_ && bytes > kShownFrom) {
        Show(phase + " (" + Mebibytes(bytes) + " MiB)...");
    }
}

void Progress::Bytes(const std::string& phase, std::uint64_t done, std::uint64_t total) {
    ThrowIfStopped();
    if (terminal_ && std::max(done, total) > kShownFrom) {
        Show(phase + ": " + Mebibytes(done) + (total != 0 ? " of " + Mebibytes(total) : "") +
             " MiB");
    }
}

ProgressCallback Progress::Percent(const std::string& phase) {
    return [this, phase, shown = -1](std::uint64_t done, std::uint64_t total) mutable {
        ThrowIfStopped();
        if (!terminal_ || total <= kShownFrom) {
            return;
        }
        const int percent = static_cast<int>(done * 100 / total);
        if (percent != shown) {
            shown = percent;
            Show(phase + ": " + std::to_string(percent) + "%");
        }
    };
}

void Progress::Show(const std::string& line) {
    // "\033[K" clears what a longer earlier line left to the right.
    // The line names files, which must not act on the terminal.
    std::fprintf(stderr, "\rnorvak: %s\033[K", Printable(line).c_str());
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace Norvak::cli
