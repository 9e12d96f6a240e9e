#include "cli/Settings.h"

#include <fcntl.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Text.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/Failure.h"
#include "files/Descriptor.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

// A key file holds one line; anything larger is not a key file.
constexpr std::size_t kLargestKeyFile = 64 * 1024;

// Overwrites `size` bytes of key text at `data` with zeros when it goes out
// of scope; the text must not move meanwhile.
class WipedOnExit {
  public:
    WipedOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
    ~WipedOnExit() { WipeSecret(data_, size_); }
    WipedOnExit(const WipedOnExit&) = delete;
    WipedOnExit& operator=(const WipedOnExit&) = delete;

  private:
    void* data_;
    std::size_t size_;
};

// The application key part as the tool takes it from `text`, which
// `source` gave: refused when empty, or when not UTF-8, as two different
// malformed texts could then read as the same key.
std::wstring KeyText(std::string_view text, const std::string& source) {
    if (text.empty()) {
        throw UsageError(source + " is empty");
    }
    if (!IsUtf8(text)) {
        throw UsageError(source + " is not valid UTF-8");
    }
    return FromUtf8(text);
}

// A key file is trusted as a private key is: a regular file, reached
// without a link, that nobody but its owner may read or write. It is opened
// without waiting, so that a pipe is refused rather than waited on.
std::wstring ReadKeyFile(const std::string& path) {
    RequireFile(path);
    const std::string source = kAppKeyFileOption.name + std::string(" ") + path;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 && errno == ELOOP) {
        throw UsageError(source + " is a symbolic link");
    }
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        throw Failure(kFailure, "cannot read the key file " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw UsageError(source + " is not a regular file");
    }
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw UsageError(source + " may be read or written by others than its owner (mode " + mode +
                         "); make it 0600");
    }
    // Read into room sized once, so that no copy of the key is left behind
    // in memory given back; the room is wiped on every way out.
    std::vector<unsigned char> bytes(kLargestKeyFile + 1);
    const WipedOnExit wipe(bytes.data(), bytes.capacity());
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw Failure(kFailure,
                          "cannot read the key file " + path + ": " + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    if (size > kLargestKeyFile) {
        throw UsageError(source + " is too large for a key file");
    }
    bytes.resize(size);
    // The line end an editor leaves, "\n" or "\r\n", is not part of the key.
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.pop_back();
        if (!bytes.empty() && bytes.back() == '\r') {
            bytes.pop_back();
        }
    }
    return KeyText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   source);
}

std::wstring ApplicationKeyPart(const Invocation& invocation) {
    if (const std::string* file = invocation.Value(kAppKeyFileOption.name)) {
        return ReadKeyFile(*file);
    }
    if (const char* key = std::getenv("NORVAK_APP_KEY")) {
        return KeyText(key, "NORVAK_APP_KEY");
    }
    throw UsageError("no application key part: set NORVAK_APP_KEY or give --app-key-file FILE");
}

}  // namespace

std::optional<std::string> ConfiguredAuditLog(const Invocation& invocation) {
    if (const std::string* log = invocation.Value(kAuditLogOption.name)) {
        return *log;
    }
    const char* log = std::getenv("NORVAK_AUDIT_LOG");
    if (log == nullptr) {
        return std::nullopt;
    }
    // Read with U+FFFD in place of its bytes, it would name another file.
    if (!IsUtf8(log)) {
        throw UsageError(std::string("NORVAK_AUDIT_LOG '") + log +
                         "' is not UTF-8 (names must be)");
    }
    return log;
}

Settings::Settings(const Invocation& invocation) {
    if (invocation.command->access == Access::Writes) {
        auditLog_ = ConfiguredAuditLog(invocation);
        if (!auditLog_ || auditLog_->empty()) {
            throw UsageError("no audit log: give --audit-log LOG or set NORVAK_AUDIT_LOG");
        }
    }
    newAuditLog_ = invocation.Has(kNewAuditLogOption.name);
    std::wstring keyPart = ApplicationKeyPart(invocation);
    const WipedOnExit wipe(keyPart.data(), keyPart.size() * sizeof(wchar_t));
    // The key part is neither empty nor unencodable here, so a refusal is
    // the key prefix's.
    if (!SetApplicationKeyPart(keyPart)) {
        throw UsageError("NORVAK_KEY_PREFIX is not 7 lower-case letters a-z");
    }
}

void Settings::StartLibrary() const {
    if (!auditLog_) {
        return;
    }
    NoteAuditLog(*auditLog_);
    // The database key is set: choosing the log is all that is left of
    // Norvak::Initialize, and only CreateAuditLog tells whether it made one.
    int found;
    try {
        found = CreateAuditLog(std::filesystem::path(*auditLog_));
    } catch (const Exception& failure) {
        // Step 100 is also a copy's; here it is the log's.
        throw LibraryFailure("cannot start the audit log " + *auditLog_, failure, kFailure,
                             failure.Code() == 100 ? "the audit log cannot be made or opened" : "",
                             *auditLog_);
    }
    if (found == 0 && !newAuditLog_) {
        std::fprintf(stderr,
                     "norvak: warning: started a new audit log at %s, as none was there; "
                     "if one was, it has been deleted or moved\n",
                     Printable(*auditLog_).c_str());
    }
}

}  // namespace Norvak::cli
