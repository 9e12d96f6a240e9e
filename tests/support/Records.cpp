/*
 * Reads an audit log's events and a record file's entries through storage::OpenDatabase under a
 * key. Columns are picked by name and converted by the helpers in the anonymous namespace: UTF-8
 * text to wide text, blobs to byte vectors, and NULL blobs to nullopt. Each call opens its own
 * connection and drops it on return, so no state is shared between calls. Besides reading, it runs
 * raw SQL and SQLite's integrity check, catches the library's exception text, and runs a function
 * in a forked child that gives up root.
 */
#include "support/Records.h"

#include <SQLiteCpp/Statement.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Digests.h"
#include "platform/Text.h"
#include "storage/Database.h"

namespace Norvak::test {
namespace {

// The length comes from getBytes, so the text is taken whole rather than up to the first NUL.
std::wstring Text(const SQLite::Column& column) {
    return platform::FromUtf8(std::string_view(column.getText(), column.getBytes()));
}

// getBlob gives null for a NULL or zero-length blob, and both become an empty vector here.
std::vector<unsigned char> Bytes(const SQLite::Column& column) {
    const auto* data = static_cast<const unsigned char*>(column.getBlob());
    return data == nullptr ? std::vector<unsigned char>()
                           : std::vector<unsigned char>(data, data + column.getBytes());
}

// Keeps a NULL column apart from an empty blob, which Bytes alone would merge.
std::optional<std::vector<unsigned char>> NullableBytes(const SQLite::Column& column) {
    if (column.isNull()) {
        return std::nullopt;
    }
    return Bytes(column);
}

}  // namespace

// Recomputes over the event type, detail, name and creation text into a kDigestSize buffer; a
// stored digest of any other length never compares equal.
bool StoredEvent::DigestRecomputes() const {
    std::vector<unsigned char> computed(kDigestSize);
    DigestEvent(computed.data(), eventType, detail, name, created);
    return computed == digest;
}

// Uses the key that GetKey gives.
std::vector<StoredEvent> ReadEvents(const std::wstring& path) {
    return ReadEvents(path, GetKey());
}

std::vector<StoredEvent> ReadEvents(const std::wstring& path, const std::wstring& key) {
    SQLite::Database log = storage::OpenDatabase(path, key);
    SQLite::Statement query(log, "SELECT * FROM Log ORDER BY id");
    std::vector<StoredEvent> events;
    while (query.executeStep()) {
        // Columns are fetched by name, so the order in which SELECT * returns them does not
        // matter.
        events.push_back({query.getColumn("id").getInt64(), Text(query.getColumn("Created")),
                          Text(query.getColumn("Name")), query.getColumn("EventType").getInt(),
                          Text(query.getColumn("EventDetail")),
                          Bytes(query.getColumn("DigitalSignature"))});
    }
    return events;
}

std::vector<StoredEntry> ReadEntries(const std::wstring& path, const std::wstring& key) {
    SQLite::Database database = storage::OpenDatabase(path, key);
    SQLite::Statement query(database, "SELECT * FROM Entry ORDER BY id");
    std::vector<StoredEntry> entries;
    while (query.executeStep()) {
        entries.push_back(
            {query.getColumn("id").getInt64(), NullableBytes(query.getColumn("Content")),
             NullableBytes(query.getColumn("ContentDigitalSignature")),
             query.getColumn("Published").getInt(), Text(query.getColumn("Created")),
             Text(query.getColumn("Modified")), Text(query.getColumn("Name")),
             Text(query.getColumn("Action")), Bytes(query.getColumn("OtherDigitalSignature"))});
    }
    return entries;
}

std::wstring ReadValue(const std::wstring& path, const std::wstring& key,
                       const std::string& table) {
    SQLite::Database database = storage::OpenDatabase(path, key);
    // Only the first row is read; an empty table gives an empty string.
    SQLite::Statement query(database, "SELECT val FROM " + table);
    return query.executeStep() ? Text(query.getColumn(0)) : std::wstring();
}

void Execute(const std::wstring& path, const std::wstring& key, const std::string& sql) {
    SQLite::Database database = storage::OpenDatabase(path, key);
    database.exec(sql);
}

std::string Integrity(const std::wstring& path, const std::wstring& key) {
    try {
        SQLite::Database database = storage::OpenDatabase(path, key);
        // Only the first row of the check's result is returned, which is "ok" for a sound
        // database.
        return database.execAndGet("PRAGMA integrity_check").getString();
    } catch (const SQLite::Exception& failure) {
        return failure.what();
    }
}

std::string ThrownText(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const Exception& failure) {
        return platform::ToUtf8(failure.GetText());
    }
    return "no exception";
}

int RunUnprivileged(int (*body)(const void*), const void* argument) {
    pid_t child = ::fork();
    // In the child, setgid must come before setuid, because once setuid drops root the group can
    // no longer be changed; a failed drop ends the child with 125 instead of running body as root.
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(125);
        }
        ::_exit(body(argument));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace Norvak::test
