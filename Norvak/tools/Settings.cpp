/*
 * Gathers what a command runs with from its options and the environment: the audit log path and
 * the application key part. The Settings constructor resolves both and throws a usage error when
 * either is required but absent. StartLibrary then hands them to the library, and the destructor
 * overwrites the key text. A key read from a file passes through a byte buffer that is wiped on
 * every way out of ReadKeyFile, an exception included.
 */
#include "Settings.h"

#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "Failure.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace Norvak::cli {
namespace {

// A key file holds one line; anything larger is not a key file.
constexpr std::size_t kLargestKeyFile = 64 * 1024;

// Overwrites the bytes of a container of key text.
template <typename Container>
void Wipe(Container& text) {
    ::explicit_bzero(text.data(), text.size() * sizeof(text[0]));
}

// Wipes a container of key text when it goes out of scope.
template <typename Container>
class Wiped {
  public:
    explicit Wiped(Container& text) : text_(text) {}
    ~Wiped() { Wipe(text_); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

  private:
    // Only a reference is held, so the container must outlive the Wiped object; declaring it right
    // after the buffer ensures that.
    Container& text_;
};

std::wstring ReadKeyFile(const std::string& path) {
    RequireFile(path);
    std::vector<unsigned char> bytes;
    Wiped wipe(bytes);
    // A file larger than kLargestKeyFile is not read, and a read failure becomes a Failure naming
    // the path.
    if (!platform::ReadWholeFile(path, kLargestKeyFile, bytes)) {
        throw Failure(kFailure, "cannot read the key file " + path);
    }
    // Only one trailing LF is removed, so "key\n" yields "key".
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
    }
    return platform::FromUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::wstring ApplicationKeyPart(const Invocation& invocation) {
    // A key file named on the command line takes precedence over NORVAK_APP_KEY.
    if (const std::string* file = invocation.Value(kAppKeyFileOption.name)) {
        return ReadKeyFile(*file);
    }
    if (const char* key = std::getenv("NORVAK_APP_KEY")) {
        return platform::FromUtf8(key);
    }
    throw UsageError("no application key part: set NORVAK_APP_KEY or give --app-key-file FILE");
}

}  // namespace

std::optional<std::wstring> ConfiguredAuditLog(const Invocation& invocation) {
    // --audit-log takes precedence over NORVAK_AUDIT_LOG; with neither, the result is nullopt.
    if (const std::string* log = invocation.Value(kAuditLogOption.name)) {
        return platform::FromUtf8(*log);
    }
    if (const char* log = std::getenv("NORVAK_AUDIT_LOG")) {
        return platform::FromUtf8(log);
    }
    return std::nullopt;
}

Settings::Settings(const Invocation& invocation) {
    // Only commands that write need an audit log, and an empty path is rejected like a missing
    // one. Every command needs the application key part.
    if (invocation.command->access == Access::Writes) {
        auditLog_ = ConfiguredAuditLog(invocation);
        if (!auditLog_ || auditLog_->empty()) {
            throw UsageError("no audit log: give --audit-log LOG or set NORVAK_AUDIT_LOG");
        }
    }
    applicationKeyPart_ = ApplicationKeyPart(invocation);
}

Settings::~Settings() {
    Wipe(applicationKeyPart_);
}

void Settings::StartLibrary() const {
    // Without an audit log, the library gets only the key part; with one, Initialize receives
    // both.
    if (!auditLog_) {
        SetApplicationKeyPart(applicationKeyPart_);
        return;
    }
    Attempt("cannot start the audit log " + platform::ToUtf8(*auditLog_),
            [&] { Initialize(applicationKeyPart_, *auditLog_); });
}

}  // namespace Norvak::cli
