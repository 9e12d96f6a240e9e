#pragma once

#include <SQLiteCpp/Exception.h>
#include <norvak/Exception.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <utility>

// Exit statuses of the norvak tool, and the failure that ends a command.
namespace Norvak::cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kFindings = 3;
// EX_NOINPUT of <sysexits.h>: a file the command reads does not exist.
inline constexpr int kNoInput = 66;

// Ends a command with `status` after its message is printed on stderr.
class Failure : public std::runtime_error {
  public:
    Failure(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}

    int status() const { return status_; }

  private:
    int status_;
};

// A command line the tool cannot accept: exit status 2, nothing touched.
class UsageError : public Failure {
  public:
    explicit UsageError(const std::string& message) : Failure(kUsageError, message) {}
};

// Ends the command with status 66 unless a file (not a folder) exists at
// `path`. Commands check the files they read before the library opens them,
// as the library creates a file that is missing.
void RequireFile(const std::string& path);

// The system's words for errno `error`. Any thread may call it.
std::string SystemReason(int error);

// Why the library step `failure` names failed: with the system's reason
// when the system refused a call ("<what the step does>: <the system's
// words>", `words` standing for what the step does when given), with the
// check's finding for a damaged file ("<what the step
// does>: <finding>"); otherwise `words`, the command's own for a step its
// user can act on, or else what the step does. When the step worked on the
// record file or audit log `file` and failed because the library would not
// roll back the journal beside it (reason EPERM), it names the journal and
// the user it belongs to instead. A cause seen on the system is named alone,
// whatever else the step may mean: memory running out; a lock that another
// process kept on `file` or the audit log (NoteAuditLog) past the busy
// timeout, with that process; a read-only file system; a journal beside
// `file` left by a writer that cannot be rolled back there.
std::string Explanation(const Exception& failure, const std::string& words = "",
                        const std::string& file = "");

// Tells Explanation which audit log the command writes to, so that a lock
// kept on it can be named. Called once, before any library call that may
// fail on it.
void NoteAuditLog(const std::string& path);

// The failure of the library step that `failure` names, while doing `what`
// ("cannot publish report.nvk") on `file` (see Explanation), as
// "<what>: NorvakProxy:<code> (<explanation>)"; `reason` explains the step
// when the command knows better words for it. A damaged file (a failure
// with a finding) ends the command with status 3 whatever `status` says.
Failure LibraryFailure(const std::string& what, const Exception& failure, int status = kFailure,
                       std::string reason = "", const std::string& file = "");

// Why a file does not read as a database.
inline constexpr const char* kWrongKey = "a wrong key, or not a Norvak file";

// Runs one call into the library or into a file's storage, on the record
// file or audit log `file` when there is one (see Explanation). A failure
// there ends the command with status 1 and a message that begins with
// `what`.
template <typename Call>
decltype(auto) Attempt(const std::string& what, Call&& call, const std::string& file = "") {
    try {
        return std::forward<Call>(call)();
    } catch (const Exception& failure) {
        throw LibraryFailure(what, failure, kFailure, "", file);
    } catch (const SQLite::Exception& failure) {
        throw Failure(kFailure, what + ": " + failure.what() +
                                    ((failure.getErrorCode() & 0xff) == SQLITE_NOTADB
                                         ? std::string(" (") + kWrongKey + ")"
                                         : ""));
    }
}

}  // namespace Norvak::cli
