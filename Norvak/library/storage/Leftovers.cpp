#include "storage/Leftovers.h"

#include <SQLiteCpp/Database.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "storage/Database.h"

namespace Norvak::storage {
namespace {

constexpr std::string_view kJournal = "-journal";
constexpr std::string_view kSuperJournal = "-mj";
constexpr std::size_t kSuperJournalDigits = 9;

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The database `name` is the super-journal of ("NAME-mjXXXXXXXXX", X a hex
// digit), or nothing.
std::optional<std::string> SuperJournalOf(const std::string& name) {
    const std::size_t length = kSuperJournal.size() + kSuperJournalDigits;
    if (name.size() <= length ||
        name.compare(name.size() - length, kSuperJournal.size(), kSuperJournal) != 0) {
        return std::nullopt;
    }
    for (std::size_t at = name.size() - kSuperJournalDigits; at < name.size(); ++at) {
        if (!std::isxdigit(static_cast<unsigned char>(name[at]))) {
            return std::nullopt;
        }
    }
    return name.substr(0, name.size() - length);
}

// The journals a super-journal lists: its content is their full paths, each
// ending with a NUL. Nothing when it cannot be read.
std::optional<std::vector<std::string>> ListedJournals(const std::string& superJournal) {
    std::ifstream file(superJournal, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::string content((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    if (file.bad()) {
        return std::nullopt;
    }
    std::vector<std::string> journals;
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t end = content.find('\0', start);
        if (end == std::string::npos) {
            break;
        }
        if (end > start) {
            journals.push_back(content.substr(start, end - start));
        }
        start = end + 1;
    }
    return journals;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Has SQLite roll back every journal the super-journal at `superJournal`
// lists, under the lock of `owner`, the database it is named after, then
// removes it when SQLite did not (ClearLeftovers).
void ClearSuperJournal(const std::string& superJournal, const std::string& owner,
                       const std::wstring& key) {
    const auto journals = ListedJournals(superJournal);
    if (!journals) {
        return;
    }
    std::vector<std::string> databases;
    for (const std::string& journal : *journals) {
        if (!EndsWith(journal, kJournal)) {
            return;
        }
        const std::string database = journal.substr(0, journal.size() - kJournal.size());
        if (platform::FileExists(database)) {
            databases.push_back(database);
            continue;
        }
        // A journal without its database, or one that cannot be looked
        // for (its folder is gone, perhaps only for now): it may still be
        // rolled back one day, and needs the super-journal then.
        const std::string folder = platform::FolderOf(journal);
        if (Exists(journal) || (!folder.empty() && !Exists(folder))) {
            return;
        }
    }
    // The database the super-journal is named after is locked too: its
    // writer holds that lock from before it makes the super-journal until it
    // has removed it, so one still being written (listing no journal yet, or
    // not every one) is never taken for a leftover.
    if (platform::FileExists(owner) &&
        std::none_of(databases.begin(), databases.end(), [&](const std::string& database) {
            return platform::SameFile(database, owner);
        })) {
        databases.insert(databases.begin(), owner);
    }
    try {
        if (!databases.empty()) {
            SQLite::Database connection = OpenDatabase(databases[0], key, Access::ReadWrite);
            for (std::size_t index = 1; index < databases.size(); ++index) {
                const std::string schema = "listed" + std::to_string(index);
                AttachDatabase(connection, databases[index], key, schema.c_str());
            }
            // Write-locks every database at once: each hot journal is rolled
            // back first, and no commit that uses the super-journal can be
            // under way.
            connection.exec("BEGIN IMMEDIATE");
            if (Exists(superJournal)) {
                platform::RemoveFile(superJournal);
            }
            connection.exec("ROLLBACK");
        } else {
            platform::RemoveFile(superJournal);
        }
    } catch (const SQLite::Exception&) {
        // Stays for a later operation.
    }
}

// Removes a zero-length journal of the database at `database` under the
// database's write lock, which any writer holds while its journal is in use.
void RemoveEmptyJournal(const std::string& database, const std::wstring& key) {
    const std::string journal = database + std::string(kJournal);
    const auto IsEmpty = [&] {
        struct stat info {};
        return ::lstat(journal.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
    };
    if (!IsEmpty()) {
        return;
    }
    try {
        SQLite::Database connection = OpenDatabase(database, key, Access::ReadWrite);
        connection.exec("BEGIN IMMEDIATE");
        if (IsEmpty()) {
            platform::RemoveFile(journal);
        }
        connection.exec("ROLLBACK");
    } catch (const SQLite::Exception&) {
        // Stays for a later operation.
    }
}

}  // namespace

void ClearLeftovers(const std::string& served, const std::wstring* key) {
    const std::string prefix = platform::TemporaryPrefix(served);
    const std::string folder = platform::FolderOf(prefix);
    const std::string name = served.substr(platform::FolderOf(served).size());
    std::vector<platform::AbandonedFile> abandoned;
    std::vector<std::string> superJournals;
    std::vector<std::string> orphanJournals;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string found = entry->path().filename().string();
        if (platform::IsTemporaryName(found, prefix)) {
            if (auto claimed = platform::AbandonedFile::Claim(folder + found)) {
                abandoned.push_back(std::move(*claimed));
            }
        } else if (EndsWith(found, kJournal) &&
                   platform::IsTemporaryName(found.substr(0, found.size() - kJournal.size()),
                                             prefix)) {
            orphanJournals.push_back(folder + found);
        } else if (const auto database = SuperJournalOf(found);
                   key != nullptr && database &&
                   (*database == name || platform::IsTemporaryName(*database, prefix))) {
            superJournals.push_back(folder + found);
        }
    }
    // The temporary files claimed are held locked all along: a super-journal
    // of one of them is cleared while it is still there to be rolled back.
    for (const std::string& superJournal : superJournals) {
        const std::string database = *SuperJournalOf(superJournal);
        const bool inUse = database != folder + name && platform::FileExists(database) &&
                           std::none_of(abandoned.begin(), abandoned.end(),
                                        [&](const auto& file) { return file.path() == database; });
        if (!inUse) {
            ClearSuperJournal(superJournal, database, *key);
        }
    }
    for (const platform::AbandonedFile& file : abandoned) {
        platform::RemoveFile(file.path() + std::string(kJournal));
        platform::RemoveFile(file.path());
    }
    for (const std::string& journal : orphanJournals) {
        if (!Exists(journal.substr(0, journal.size() - kJournal.size()))) {
            platform::RemoveFile(journal);
        }
    }
    if (key != nullptr) {
        RemoveEmptyJournal(served, *key);
    }
}

}  // namespace Norvak::storage
