#pragma once

#include <string>

// The passphrase of an encrypted key, asked on the terminal: never taken
// from an argument or the environment, which other users may see.
namespace Norvak::cli {

// Prints `prompt` on the controlling terminal (/dev/tty) and reads one line
// there with echo off, the line end dropped. The terminal's settings are
// restored however the reading ends: a line read, a failure, or a signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, or SIGTSTP, SIGTTIN,
// SIGTTOU, after which the question is asked again once the tool runs on);
// a signal that came is then delivered as it would have been. Throws
// UsageError when the process has no terminal (`what` says what needs the
// passphrase, for the message), Failure when the terminal fails, Stopped
// when a stop signal caught by CatchStopSignals came. Main thread only.
std::string ReadPassphrase(const std::string& prompt, const std::string& what);

}  // namespace Norvak::cli
