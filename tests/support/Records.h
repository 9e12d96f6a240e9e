#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Reading record files and audit logs directly, the way an outside checker
// would, to compare what the library wrote with what it should have.
namespace Norvak::test {

struct StoredEvent {
    std::int64_t id;
    std::wstring created;
    std::wstring name;
    int eventType;
    std::wstring detail;
    std::vector<unsigned char> digest;

    // True when the stored digest recomputes from the stored texts.
    bool DigestRecomputes() const;
};

struct StoredEntry {
    std::int64_t id;
    std::optional<std::vector<unsigned char>> content;
    std::optional<std::vector<unsigned char>> contentDigest;
    int published;
    std::wstring created;
    std::wstring modified;
    std::wstring name;
    std::wstring action;
    std::vector<unsigned char> otherDigest;
};

// Every event of the audit log at `path` (under the database key), by id.
std::vector<StoredEvent> ReadEvents(const std::wstring& path);
std::vector<StoredEvent> ReadEvents(const std::wstring& path, const std::wstring& key);

// Every entry of the record file at `path` under `key`, by id.
std::vector<StoredEntry> ReadEntries(const std::wstring& path, const std::wstring& key);

// The single value of a one-column table such as Owner or ComputerID.
std::wstring ReadValue(const std::wstring& path, const std::wstring& key, const std::string& table);

// "ok" when the database at `path` passes SQLite's integrity check under
// `key`, else what went wrong.
std::string Integrity(const std::wstring& path, const std::wstring& key);

// The text of the Norvak::Exception that `operation` throws, or "no
// exception".
std::string ThrownText(const std::function<void()>& operation);

// Runs one statement on the file under `key`, behind the library's back.
void Execute(const std::wstring& path, const std::wstring& key, const std::string& sql);

// Runs `body` in a child process without the privileges to remove files in
// folders it does not own; returns the child's exit status.
int RunUnprivileged(int (*body)(const void*), const void* argument);

}  // namespace Norvak::test
