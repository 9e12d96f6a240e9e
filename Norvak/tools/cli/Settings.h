#pragma once

#include <optional>
#include <string>

#include "cli/Arguments.h"

// The settings the library starts with: the application key part and the
// audit log. Keys come from the environment or a key file, never from a
// plain option, which would show in process lists; the key text is wiped
// once the library holds the key.
namespace Norvak::cli {

inline const Option kAppKeyFileOption = {"--app-key-file", nullptr, "FILE",
                                         "read the application key part from FILE"};
inline const Option kAuditLogOption = {"--audit-log", nullptr, "LOG",
                                       "the audit log (default: NORVAK_AUDIT_LOG)"};
inline const Option kNewAuditLogOption = {"--new-audit-log", nullptr, nullptr,
                                          "start a new audit log without a warning"};

// The audit log named by --audit-log, else by NORVAK_AUDIT_LOG, as its
// bytes. Throws UsageError when NORVAK_AUDIT_LOG is not UTF-8 (Parse
// refuses such an option).
std::optional<std::string> ConfiguredAuditLog(const Invocation& invocation);

// What one command needs to start the library, read before any file is
// touched.
class Settings {
  public:
    // Reads the settings and sets the database key, which touches no file.
    // Throws UsageError when a setting is missing or refused: an audit log
    // name that is not UTF-8, a key prefix
    // the library refuses, an empty application key part or one that is not
    // UTF-8, a key file that is a link, not a regular file, or open to group
    // or others. Throws Failure when the key file cannot be read (status 66
    // when it does not exist).
    explicit Settings(const Invocation& invocation);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // For a command that writes, makes the audit log the events go to,
    // creating it when missing (Norvak::CreateAuditLog). A log it creates
    // is told on standard error unless --new-audit-log asked for one: a
    // log that was deleted or moved would otherwise start again unseen.
    // Throws Failure when the library refuses the log.
    void StartLibrary() const;

  private:
    std::optional<std::string> auditLog_;  // only for commands that write
    bool newAuditLog_ = false;             // --new-audit-log
};

}  // namespace Norvak::cli
