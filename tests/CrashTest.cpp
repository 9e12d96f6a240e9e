// A child process works on one record file (save, publish, export, import of
// every kind, copy) until it is killed with SIGKILL at a random moment; the
// next child goes on with whatever the killed one left, as a restarted
// program would. After every kill the child must have died of that kill, the
// files must read whole, and every published version the child had seen
// published must still be there and verify, unless an own-format import,
// which replaces them by design, was under way. The audit log's events must
// verify with ids that leave no gap, and the last export and copy must
// verify, hold one working copy and only versions the record had published.
//
// The operations and delays follow a fixed seed unless NORVAK_CRASH_SEED
// gives another ("random" draws one); the seed is printed at the start.
// NORVAK_CRASH_ROUNDS sets the number of kills.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Fingerprints = std::set<std::string>;

std::uint64_t Setting(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : otherwise;
}

// The seed of the run: fixed, so that every run makes the same choices,
// unless NORVAK_CRASH_SEED names another or asks for a random one.
std::uint64_t Seed() {
    constexpr std::uint64_t kFixedSeed = 20240611;
    const char* value = std::getenv("NORVAK_CRASH_SEED");
    if (value != nullptr && std::string(value) == "random") {
        return std::random_device()();
    }
    return Setting("NORVAK_CRASH_SEED", kFixedSeed);
}

// How a child that should have died of SIGKILL ended, or nothing when it did.
std::optional<std::string> UnexpectedEnd(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return std::nullopt;
    }
    if (WIFEXITED(status)) {
        return "the child exited with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "the child died of signal " + std::to_string(WTERMSIG(status)) + " (" +
               ::strsignal(WTERMSIG(status)) + ")";
    }
    return "the child ended with wait status " + std::to_string(status);
}

// One published version as a short text: its id and a digest of every
// column, so that a changed byte anywhere shows.
std::string FingerprintOf(const test::StoredEntry& entry) {
    std::string bytes = std::to_string(entry.id) + '|' + std::to_string(entry.published) + '|';
    for (const auto* blob : {&entry.content, &entry.contentDigest}) {
        bytes += *blob ? std::string(blob->value().begin(), blob->value().end()) + '|' : "NULL|";
    }
    for (const auto* text : {&entry.created, &entry.modified, &entry.name, &entry.action}) {
        bytes += platform::ToUtf8(*text) + '|';
    }
    bytes.append(entry.otherDigest.begin(), entry.otherDigest.end());
    unsigned char digest[kDigestSize];
    DigestBuffer(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[17];
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return std::to_string(entry.id) + ':' + hex;
}

Fingerprints PublishedIn(const std::wstring& path, const std::wstring& key) {
    Fingerprints published;
    for (const auto& entry : test::ReadEntries(path, key)) {
        if (entry.published == 1) {
            published.insert(FingerprintOf(entry));
        }
    }
    return published;
}

// The files of the run, all in one folder.
struct Files {
    explicit Files(const test::TempFolder& folder) : folder(folder.path()) {}
    std::wstring Path(const char* name) const {
        return platform::FromUtf8((folder / name).string());
    }
    fs::path folder;
};

const char* const kImportSources[] = {"export.nvk", "plain.nvk"};

// Appends one line to the child's progress file in one write, so that a
// kill never leaves half a line.
void Report(int fd, const std::string& line) {
    const std::string text = line + '\n';
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::_exit(4);
    }
}

std::string Joined(const Fingerprints& fingerprints) {
    std::string text;
    for (const auto& fingerprint : fingerprints) {
        text += ' ' + fingerprint;
    }
    return text;
}

// The child: random operations until it is killed. Its progress file says
// which operation began and, after each, the published versions it left.
[[noreturn]] void WorkUntilKilled(const Files& files, std::uint64_t seed, int progress) {
    std::mt19937_64 random(seed);
    Record record;
    record.Path = files.Path("record.nvk");
    for (;;) {
        const int operation = static_cast<int>(random() % 7);
        Report(progress, "begin " + std::to_string(operation));
        try {
            switch (operation) {
                case 0: {
                    Bytes content(100 + random() % 6000);
                    for (auto& byte : content) {
                        byte = static_cast<unsigned char>(random());
                    }
                    record.Save(content);
                    break;
                }
                case 1:
                    record.Publish();
                    break;
                case 2:
                    record.Export(files.Path("out.nvk"));
                    break;
                case 3:
                case 4:
                    record.Import(files.Path(kImportSources[operation - 3]));
                    break;
                case 5:
                    record.Import(files.Path("foreign.bin"));
                    break;
                default:
                    Record(files.Path("copy.nvk"), record);
                    break;
            }
        } catch (const Exception& failure) {
            // A kill between publishing and the next working copy leaves
            // none, as the library describes; a user would make one.
            if (failure.GetText() != L"NorvakProxy:615" &&
                failure.GetText() != L"NorvakProxy:815") {
                Report(progress, "error " + platform::ToUtf8(failure.GetText()));
                ::_exit(3);
            }
            record.CreateBlankEntry();
        } catch (const std::exception& failure) {
            Report(progress, std::string("error ") + failure.what());
            ::_exit(3);
        }
        Report(progress, "state" + Joined(PublishedIn(record.Path, GetKey())));
    }
}

// What the progress file tells: the published versions after the last
// finished operation, the import under way after it if any, and any error.
struct Progress {
    std::optional<Fingerprints> published;
    std::optional<std::string> importing;
    std::string error;
    Fingerprints seen;  // every version published after any operation
};

Progress ReadProgress(const fs::path& file) {
    Progress progress;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "state") {
            progress.published.emplace();
            for (std::string fingerprint; words >> fingerprint;) {
                progress.published->insert(fingerprint);
            }
            progress.seen.insert(progress.published->begin(), progress.published->end());
            progress.importing.reset();
        } else if (word == "begin") {
            int operation = -1;
            words >> operation;
            if (operation == 3 || operation == 4) {
                progress.importing = kImportSources[operation - 3];
            }
        } else if (word == "error") {
            progress.error = line;
        }
    }
    return progress;
}

// A copy of a database file with its journal, if any, to check without
// changing what the next child finds.
std::wstring CopyForCheck(const Files& files, const fs::path& into, const char* name) {
    fs::remove_all(into);
    fs::create_directory(into);
    for (const std::string suffix : {"", "-journal"}) {
        const fs::path file = files.folder / (name + suffix);
        if (fs::exists(file)) {
            fs::copy_file(file, into / (name + suffix));
        }
    }
    return platform::FromUtf8((into / name).string());
}

// Checks what a killed child left; returns the problems found and, through
// `published`, the published versions the next child starts from.
// `everPublished` gathers every version the record has shown published.
std::vector<std::string> CheckAfterKill(const Files& files, const fs::path& scratch,
                                        const Progress& progress,
                                        const std::map<std::string, std::string>& importResults,
                                        Fingerprints& published, Fingerprints& everPublished) {
    std::vector<std::string> problems;
    if (!progress.error.empty()) {
        problems.push_back("the child failed: " + progress.error);
    }
    const std::wstring record = CopyForCheck(files, scratch / "record", "record.nvk");
    if (std::string integrity = test::Integrity(record, GetKey()); integrity != "ok") {
        problems.push_back("record file: " + integrity);
        return problems;
    }
    Record checked;
    checked.Path = record;
    if (checked.Verify() != 0) {
        problems.push_back("the record file does not verify");
    }
    const Fingerprints now = PublishedIn(record, GetKey());
    const Fingerprints& before = progress.published ? *progress.published : published;
    const bool kept = std::includes(now.begin(), now.end(), before.begin(), before.end());
    const bool imported =
        progress.importing && now == Fingerprints{importResults.at(*progress.importing)};
    if (!kept && !imported) {
        problems.push_back("published versions lost: had" + Joined(before) + ", now" + Joined(now));
    }
    published = now;
    everPublished.insert(now.begin(), now.end());
    everPublished.insert(progress.seen.begin(), progress.seen.end());

    const std::wstring log = CopyForCheck(files, scratch / "log", "audit.log");
    if (std::string integrity = test::Integrity(log, GetKey()); integrity != "ok") {
        problems.push_back("audit log: " + integrity);
    } else {
        std::int64_t expected = 1;
        for (const auto& event : test::ReadEvents(log)) {
            if (!event.DigestRecomputes()) {
                problems.push_back("audit event " + std::to_string(event.id) + " does not verify");
            }
            if (event.id != expected) {
                problems.push_back("audit event " + std::to_string(event.id) + " follows id " +
                                   std::to_string(expected - 1));
            }
            expected = event.id + 1;
        }
    }
    // An export is under the key prefix, or still under the database key
    // when the kill came between the copy and the re-keying; a copy is
    // under the database key. Either is checked under the database key.
    for (const auto& [name, keys] : {std::pair{"out.nvk", std::vector{GetKeyPrefix(), GetKey()}},
                                     std::pair{"copy.nvk", std::vector{GetKey()}}}) {
        if (!fs::exists(files.folder / name)) {
            continue;
        }
        const std::wstring copy = CopyForCheck(files, scratch / "other", name);
        const auto key = std::find_if(keys.begin(), keys.end(), [&](const std::wstring& key) {
            return test::Integrity(copy, key) == "ok";
        });
        if (key == keys.end()) {
            problems.push_back(std::string(name) + " is not a whole database");
            continue;
        }
        if (*key != GetKey()) {
            SQLite::Database database = storage::OpenDatabase(copy, *key);
            storage::Rekey(database, GetKey());
        }
        Record made;
        made.Path = copy;
        if (made.Verify() != 0) {
            problems.push_back(std::string(name) + " does not verify");
        }
        const auto entries = test::ReadEntries(copy, GetKey());
        if (std::count_if(entries.begin(), entries.end(), [](const test::StoredEntry& entry) {
                return entry.published == 0;
            }) != 1) {
            problems.push_back(std::string(name) + " does not hold exactly one working copy");
        }
        for (const auto& fingerprint : PublishedIn(copy, GetKey())) {
            if (everPublished.count(fingerprint) == 0) {
                problems.push_back(std::string(name) + " holds " + fingerprint +
                                   ", which the record never published");
            }
        }
    }
    return problems;
}

// Files that a kill may leave behind by design: temporary copies.
void RemoveLeftovers(const Files& files) {
    for (const auto& item : fs::directory_iterator(files.folder)) {
        const std::string name = item.path().filename().string();
        if (name.find(".norvak-") != std::string::npos) {
            fs::remove(item.path());
        }
    }
}

TEST(CrashTest, KilledAtRandomMomentsTheFilesStayWholeAndKeepEveryPublishedVersion) {
    const std::uint64_t seed = Seed();
    const std::uint64_t rounds = Setting("NORVAK_CRASH_ROUNDS", 1000);
    std::printf("crash test: seed %llu, %llu rounds (replay: NORVAK_CRASH_SEED=%llu)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(seed));

    test::TempFolder folder;
    test::TempFolder scratch;
    const Files files(folder);
    Initialize(L"hij", files.Path("audit.log"));
    {
        Record source(files.Path("source.nvk"), false);
        source.Save({1, 2, 3});
        source.Publish();
        source.Save(Bytes(5000, 4));
        source.Publish();
        source.Export(files.Path("export.nvk"));
        fs::copy_file(folder.path() / "source.nvk", folder.path() / "plain.nvk");
        SQLite::Database plain = storage::OpenDatabase(files.Path("plain.nvk"), GetKey());
        storage::Rekey(plain, L"");
    }
    const std::map<std::string, std::string> importResults = {
        {"export.nvk", *PublishedIn(files.Path("source.nvk"), GetKey()).rbegin()},
        {"plain.nvk", *PublishedIn(files.Path("source.nvk"), GetKey()).rbegin()}};
    test::WriteBytes(folder.path() / "foreign.bin", Bytes(3000, 9));
    Record(files.Path("record.nvk"), false).Publish();
    Fingerprints published = PublishedIn(files.Path("record.nvk"), GetKey());
    Fingerprints everPublished = published;

    std::mt19937_64 random(seed);
    const fs::path progressFile = scratch.path() / "progress";
    std::uint64_t run = 0;
    std::uint64_t survived = 0;
    for (std::uint64_t round = 0; round < rounds; ++round, ++run) {
        const std::uint64_t childSeed = random();
        // Most kills come within the child's first operations; one round in
        // sixteen lasts long enough for several, exports and copies among
        // them.
        const auto delay = std::chrono::microseconds(random() % 16 == 0 ? 40000 + random() % 260000
                                                                        : random() % 40000);
        fs::remove(progressFile);
        const int progress = ::open(progressFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(progress, 0);
        const pid_t child = ::fork();
        if (child == 0) {
            WorkUntilKilled(files, childSeed, progress);
        }
        ::close(progress);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        auto problems = CheckAfterKill(files, scratch.path(), ReadProgress(progressFile),
                                       importResults, published, everPublished);
        if (auto end = UnexpectedEnd(status)) {
            problems.insert(problems.begin(), *end);
        }
        for (const auto& problem : problems) {
            ADD_FAILURE() << "round " << round << " (NORVAK_CRASH_SEED=" << seed
                          << "): " << problem;
        }
        survived += problems.empty() ? 1 : 0;
        if (!problems.empty()) {
            ++run;
            break;  // later rounds would start from a broken state
        }
        RemoveLeftovers(files);
    }
    std::printf("crash test: %llu rounds run, %llu survived\n",
                static_cast<unsigned long long>(run), static_cast<unsigned long long>(survived));
    EXPECT_EQ(survived, rounds);
}

}  // namespace
}  // namespace Norvak
