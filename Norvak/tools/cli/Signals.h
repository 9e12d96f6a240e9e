#pragma once

#include <string>

// SIGINT, SIGTERM and SIGHUP asking the tool to stop while it writes files:
// caught, so that the work under way is cancelled through the library's
// progress callbacks (norvak/Progress.h) and removes what it made, and the
// tool then exits with 128 + the signal's number.
namespace Norvak::cli {

// Thrown where the tool finds that a stop signal came; caught by main.
struct Stopped {
    int signal;
};

// From here on, the first SIGINT, SIGTERM or SIGHUP is only recorded (the
// handler sets a flag and does nothing else), and any of them after it
// ends the process at once, as if not caught. Blocking reads and writes are
// interrupted (no SA_RESTART), so a tool waiting on a pipe sees the signal.
// Call from the main thread, once.
void CatchStopSignals();

// Throws Stopped when a stop signal came. Any thread.
void ThrowIfStopped();

// The number of the stop signal that came; 0 when none did.
int StopSignal();

// The name of a stop signal ("SIGINT"), for messages.
std::string SignalName(int signal);

}  // namespace Norvak::cli
