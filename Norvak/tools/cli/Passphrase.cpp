#include "cli/Passphrase.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "cli/Failure.h"
#include "cli/Signals.h"

namespace Norvak::cli {
namespace {

// The signals that must not leave the terminal without echo.
constexpr int kWatched[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                            SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU};

// A signal that stops the process, which asks again when it continues.
bool Pauses(int signal) {
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

volatile std::sig_atomic_t pending = 0;

// Only a flag: the reading sees the interrupted read and restores the
// terminal before the signal is delivered again.
void NotePending(int signal) {
    pending = signal;
}

// The terminal opened for the question, closed when done.
class Terminal {
  public:
    Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Terminal() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// While it lives: echo off on the terminal, and the signals above noted
// instead of acted on; both as they were when it goes.
class QuietTerminal {
  public:
    explicit QuietTerminal(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &before_) != 0) {
            throw Failure(kFailure, "cannot use the terminal: " + SystemReason(errno));
        }
        // Noted before echo goes off, so that no signal finds it off.
        struct sigaction noted {};
        noted.sa_handler = NotePending;  // no SA_RESTART: the read returns EINTR
        sigemptyset(&noted.sa_mask);
        for (std::size_t at = 0; at < std::size(kWatched); ++at) {
            sigaction(kWatched[at], &noted, &saved_[at]);
        }
        termios quiet = before_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        // TCSAFLUSH: nothing typed ahead is taken for the passphrase.
        if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
            const int error = errno;
            Restore(false);
            throw Failure(kFailure, "cannot turn off echo on the terminal: " + SystemReason(error));
        }
    }
    ~QuietTerminal() { Restore(true); }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

  private:
    void Restore(bool terminal) {
        if (terminal) {
            ::tcsetattr(fd_, TCSAFLUSH, &before_);
        }
        for (std::size_t at = 0; at < std::size(kWatched); ++at) {
            sigaction(kWatched[at], &saved_[at], nullptr);
        }
    }

    int fd_;
    termios before_{};
    struct sigaction saved_[std::size(kWatched)]{};
};

// Wipes the bytes of `text` before it lets them go.
void Wipe(std::string& text) {
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace

std::string ReadPassphrase(const std::string& prompt, const std::string& what) {
    const Terminal terminal;
    if (terminal.fd() < 0) {
        throw UsageError(what + " needs its passphrase, and there is no terminal to ask it on " +
                         "(add the key to ssh-agent and name its .pub file instead)");
    }
    for (;;) {
        pending = 0;
        std::string line;
        line.reserve(1024);  // no copy of a passphrase left behind by a reallocation
        int error = 0;
        {
            const QuietTerminal quiet(terminal.fd());
            [[maybe_unused]] const auto shown =
                ::write(terminal.fd(), prompt.data(), prompt.size());
            char byte = 0;
            while (pending == 0) {
                const ssize_t got = ::read(terminal.fd(), &byte, 1);
                if (got == 1 && byte != '\n') {
                    line += byte;
                } else if (got == 1 || got == 0) {
                    break;  // the line's end, or the terminal's
                } else if (errno != EINTR) {
                    error = errno;
                    break;
                }
            }
            byte = 0;
            [[maybe_unused]] const auto newline = ::write(terminal.fd(), "\n", 1);
        }
        // The terminal is as it was: the signal may now do what it does.
        if (const int signal = pending; signal != 0) {
            Wipe(line);
            ::raise(signal);
            ThrowIfStopped();
            if (Pauses(signal)) {
                continue;  // stopped and continued: ask again
            }
            throw Failure(kFailure, "the passphrase was not given");
        }
        if (error != 0) {
            Wipe(line);
            throw Failure(kFailure, "cannot read the passphrase: " + SystemReason(error));
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
}

}  // namespace Norvak::cli
