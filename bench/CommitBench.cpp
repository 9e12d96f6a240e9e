// The cost of one small durable change: `Record::Save` of 1 KiB content on an
// existing record file, its audit event included, next to the floor any
// durable store pays for one change, one plain SQLite transaction that
// updates one 1 KiB row (sqlite3 C API, no encryption, journal_mode DELETE,
// synchronous FULL, a fresh connection per transaction as the library
// opens one per operation) in the same folder. The two alternate, in turns
// of either order, so that both see the same disk; the table shows the
// medians, the median of the per-turn ratios, and how many fdatasync and
// fsync calls each makes. The library aims at a ratio of at most 2.
//
//   cmake --build build --target norvak_commit_bench
//   build/bench/norvak_commit_bench [REPETITIONS [FOLDER]]
//     REPETITIONS: turns measured (default 100), after 5 not measured
//     FOLDER: where the files go (default: the system's temporary folder)
//
// The sync calls are counted in the process: the program defines fdatasync
// and fsync itself, so every call from the library, SQLite or the C++
// library lands here, is counted and goes on to the kernel. To cross-check
// with the kernel's view (totals over the whole run, set-up included):
//
//   strace -f -c -e trace=fsync,fdatasync build/bench/norvak_commit_bench
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace {

std::atomic<long> fdatasyncCalls{0};
std::atomic<long> fsyncCalls{0};

}  // namespace

extern "C" int fdatasync(int fd) {
    ++fdatasyncCalls;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd) {
    ++fsyncCalls;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRowSize = 1024;
constexpr int kWarmUp = 5;

// What one operation took.
struct Sample {
    double milliseconds;
    long fdatasyncs;
    long fsyncs;
};

template <typename Work>
Sample Measure(Work&& work) {
    const long datasyncsBefore = fdatasyncCalls;
    const long syncsBefore = fsyncCalls;
    const auto start = Clock::now();
    work();
    const auto end = Clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            fdatasyncCalls - datasyncsBefore, fsyncCalls - syncsBefore};
}

// 1 KiB that differs from one turn to the next.
Bytes ContentOf(int turn) {
    Bytes content(kRowSize);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<unsigned char>(turn * 31 + i * 7);
    }
    return content;
}

void Check(int status, sqlite3* database, const char* what) {
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) {
        throw std::runtime_error(std::string(what) + ": " +
                                 (database ? sqlite3_errmsg(database) : sqlite3_errstr(status)));
    }
}

// One plain SQLite connection, opened for one transaction and closed after.
class PlainConnection {
  public:
    explicit PlainConnection(const std::string& path) {
        Check(sqlite3_open_v2(path.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              database_, "open");
        Execute("PRAGMA journal_mode = DELETE");
        Execute("PRAGMA synchronous = FULL");
    }
    ~PlainConnection() { sqlite3_close(database_); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    void Execute(const char* sql) {
        Check(sqlite3_exec(database_, sql, nullptr, nullptr, nullptr), database_, sql);
    }

    // Stores `row` as the one row of table Row, in one transaction.
    void Store(const Bytes& row) {
        sqlite3_stmt* statement = nullptr;
        Check(sqlite3_prepare_v2(database_, "INSERT OR REPLACE INTO Row (id, data) VALUES (1, ?)",
                                 -1, &statement, nullptr),
              database_, "prepare");
        sqlite3_bind_blob(statement, 1, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
        const int status = sqlite3_step(statement);
        sqlite3_finalize(statement);
        Check(status, database_, "insert");
    }

  private:
    sqlite3* database_ = nullptr;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The smallest and largest count, as "N" when they agree and "N-M" else.
std::string Range(const std::vector<Sample>& samples, long Sample::*count) {
    long low = samples.front().*count;
    long high = low;
    for (const auto& sample : samples) {
        low = std::min(low, sample.*count);
        high = std::max(high, sample.*count);
    }
    return low == high ? std::to_string(low) : std::to_string(low) + "-" + std::to_string(high);
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const fs::path folder =
        (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "norvak-commit-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string plainPath = (folder / "plain.db").string();

    std::vector<Sample> saves;
    std::vector<Sample> plains;
    try {
        Norvak::Initialize(L"hij", Norvak::platform::FromUtf8((folder / "audit.log").string()));
        Norvak::Record record(Norvak::platform::FromUtf8((folder / "record.nvk").string()), true);
        record.Save(ContentOf(-1));
        PlainConnection(plainPath).Execute("CREATE TABLE Row (id INTEGER PRIMARY KEY, data BLOB)");
        PlainConnection(plainPath).Store(ContentOf(-1));

        for (int turn = 0; turn < kWarmUp + repetitions; ++turn) {
            const Bytes content = ContentOf(turn);
            auto save = [&] { return Measure([&] { record.Save(content); }); };
            auto plain = [&] {
                return Measure([&] { PlainConnection(plainPath).Store(content); });
            };
            Sample saved;
            Sample stored;
            if (turn % 2 == 0) {
                saved = save();
                stored = plain();
            } else {
                stored = plain();
                saved = save();
            }
            if (turn >= kWarmUp) {
                saves.push_back(saved);
                plains.push_back(stored);
            }
        }
    } catch (const Norvak::Exception& failure) {
        std::fprintf(stderr, "%ls\n", failure.GetText().c_str());
        return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }

    std::vector<double> saveTimes;
    std::vector<double> plainTimes;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < saves.size(); ++i) {
        saveTimes.push_back(saves[i].milliseconds);
        plainTimes.push_back(plains[i].milliseconds);
        ratios.push_back(saves[i].milliseconds / plains[i].milliseconds);
    }
    std::printf("1 KiB, %d turns, in %s\n\n", repetitions, folder.c_str());
    std::printf("%-40s %10s %10s %8s\n", "", "median ms", "fdatasync", "fsync");
    std::printf("%-40s %10.3f %10s %8s\n", "Record::Save, its audit event included",
                Median(saveTimes), Range(saves, &Sample::fdatasyncs).c_str(),
                Range(saves, &Sample::fsyncs).c_str());
    std::printf("%-40s %10.3f %10s %8s\n", "plain SQLite, one-row transaction", Median(plainTimes),
                Range(plains, &Sample::fdatasyncs).c_str(), Range(plains, &Sample::fsyncs).c_str());
    std::printf(
        "\nratio Save / plain: median of the turns' ratios %.2f, of the medians %.2f "
        "(goal: at most 2)\n",
        Median(ratios), Median(saveTimes) / Median(plainTimes));
    fs::remove_all(folder);
}
