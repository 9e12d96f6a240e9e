#include "cli/Signals.h"

#include <signal.h>

#include <csignal>
#include <string>

namespace Norvak::cli {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t received = 0;

// Only what is async-signal-safe: a flag, and sigaction to let the next stop
// signal end the process.
void NoteStop(int signal) {
    if (received == 0) {
        received = signal;
    }
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    sigemptyset(&fallBack.sa_mask);
    for (const int stop : kStopSignals) {
        sigaction(stop, &fallBack, nullptr);
    }
}

}  // namespace

void CatchStopSignals() {
    struct sigaction caught {};
    caught.sa_handler = NoteStop;
    sigemptyset(&caught.sa_mask);
    for (const int stop : kStopSignals) {
        sigaddset(&caught.sa_mask, stop);
    }
    for (const int stop : kStopSignals) {
        // A signal ignored when the tool started (nohup, a background job
        // of a shell without job control) stays ignored.
        struct sigaction before {};
        if (sigaction(stop, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaction(stop, &caught, nullptr);
        }
    }
}

void ThrowIfStopped() {
    if (received != 0) {
        throw Stopped{received};
    }
}

int StopSignal() {
    return received;
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace Norvak::cli
