// The norvak tool stopped by a signal during each long operation: SIGINT,
// SIGTERM and SIGHUP cancel the work, which removes what it made, and the
// tool exits with 128 + the signal; after SIGKILL, the next operation on
// the same file clears what was left. Either way the folder then holds only
// what it held, plus the operation's result when complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Records.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace Norvak {
namespace {

using Bytes = std::vector<unsigned char>;

// Large enough that each operation takes tens of milliseconds, so that a
// signal sent when its first file appears lands while it works: 6 MiB, or
// NORVAK_SIGNALS_MIB (the sanitizers slow every operation down).
std::size_t ContentSize() {
    const char* mebibytes = std::getenv("NORVAK_SIGNALS_MIB");
    return static_cast<std::size_t>(mebibytes != nullptr ? std::atoi(mebibytes) : 6) << 20;
}

Bytes Random(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    Bytes bytes(size);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t word = generator();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    return bytes;
}

// Every file in `folder` by name, with its bytes.
std::map<std::string, Bytes> Files(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        std::ifstream in(item.path(), std::ios::binary);
        Bytes& bytes = files[item.path().filename().string()];
        bytes.resize(fs::file_size(item.path()));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return files;
}

// One long operation: the tool's arguments, the file it makes or changes,
// whether it reads standard input, and what the result holds when complete.
// It is under way once a file appears in the folder (a temporary file or a
// journal), or, reading standard input, once that is part written.
struct Operation {
    const char* name;
    std::vector<std::string> arguments;
    std::string result;
    bool fromStandardInput;
    std::function<bool(const fs::path& folder)> complete;
};

class SignalsTest : public ::testing::Test {
  protected:
    // A record file with content, an export of it, a foreign file and an
    // input, in a fresh folder.
    void Prepare() {
        folder_ = std::make_unique<test::TempFolder>();
        Initialize(L"hij", Path("audit.log"));
        Record record(Path("r.nvk"), false);
        record.Save(content_);
        record.Export(Path("r.export"));
        test::WriteBytes(Folder() / "foreign.bin", foreign_);
        test::WriteBytes(Folder() / "input.bin", foreign_);
    }

    const fs::path& Folder() const { return folder_->path(); }
    std::wstring Path(const std::string& name) const { return folder_->File(name); }

    Bytes WorkingCopy(const std::string& name) const {
        Record record;
        record.Path = Path(name);
        return record.Load(false);
    }

    // Starts the tool in the folder; `input` receives its standard input
    // when given (a pipe), otherwise it reads nothing.
    pid_t Start(const std::vector<std::string>& arguments, int* input) const {
        int pipeEnds[2] = {-1, -1};
        if (input != nullptr && ::pipe(pipeEnds) != 0) {
            return -1;
        }
        std::vector<std::string> words = {NORVAK_CLI};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const std::string log = "NORVAK_AUDIT_LOG=" + (Folder() / "audit.log").string();
        const pid_t child = ::fork();
        if (child == 0) {
            const int in = input != nullptr ? pipeEnds[0] : ::open("/dev/null", O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::chdir(Folder().c_str()) != 0) {
                ::_exit(125);
            }
            if (input != nullptr) {
                ::close(pipeEnds[1]);
            }
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
                ::signal(signal, SIG_DFL);
            }
            ::setenv("NORVAK_APP_KEY", "hij", 1);
            ::putenv(const_cast<char*>(log.c_str()));
            ::execv(NORVAK_CLI, argv.data());
            ::_exit(126);
        }
        if (input != nullptr) {
            ::close(pipeEnds[0]);
            *input = pipeEnds[1];
        }
        return child;
    }

    // Runs the tool to its end; its exit status.
    int Run(const std::vector<std::string>& arguments) const {
        int status = 0;
        const pid_t child = Start(arguments, nullptr);
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
                   ? WEXITSTATUS(status)
                   : -1;
    }

    // True once a file that is not in `before` is in the folder, while
    // `child` runs; false when it ended first.
    bool Appears(const std::map<std::string, Bytes>& before, pid_t child) const {
        for (;;) {
            for (const auto& item : fs::directory_iterator(Folder())) {
                if (before.count(item.path().filename().string()) == 0) {
                    return true;
                }
            }
            siginfo_t ended{};
            if (::waitid(P_PID, child, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                ended.si_pid != 0) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The folder holds what it held before, each file as it was, plus the
    // operation's result, which is complete; the audit log changed only when
    // the result did, unless `logMayChange`.
    void ExpectOnlyCompleteResults(const std::map<std::string, Bytes>& before,
                                   const Operation& operation, bool logMayChange) const {
        const std::map<std::string, Bytes> after = Files(Folder());
        const auto was = before.find(operation.result);
        const auto is = after.find(operation.result);
        const bool changed =
            is != after.end() && (was == before.end() || was->second != is->second);
        for (const auto& [name, bytes] : after) {
            if (name == operation.result || name == "audit.log") {
                continue;
            }
            const auto earlier = before.find(name);
            EXPECT_TRUE(earlier != before.end()) << name << " was left behind";
            EXPECT_TRUE(earlier == before.end() || earlier->second == bytes) << name << " changed";
        }
        for (const auto& [name, bytes] : before) {
            EXPECT_TRUE(after.count(name) == 1) << name << " is gone";
        }
        if (changed) {
            EXPECT_TRUE(operation.complete(Folder())) << operation.result << " is not whole";
        } else if (!logMayChange) {
            EXPECT_EQ(after.at("audit.log"), before.at("audit.log")) << "an event without a change";
        }
    }

    std::unique_ptr<test::TempFolder> folder_;
    const Bytes content_ = Random(ContentSize(), 1);
    const Bytes foreign_ = Random(ContentSize(), 2);
};

TEST_F(SignalsTest, AStoppedOperationLeavesOnlyWhatWasThereAndCompleteResults) {
    const auto holds = [this](const std::string& name, const Bytes* expected) {
        return [this, name, expected](const fs::path&) { return WorkingCopy(name) == *expected; };
    };
    const Operation operations[] = {
        {"export",
         {"export", "r.nvk", "e.nvk"},
         "e.nvk",
         false,
         [](const fs::path& folder) {
             return test::Integrity((folder / "e.nvk").wstring(), GetKeyPrefix()) == "ok";
         }},
        {"copy", {"copy", "r.nvk", "c.nvk"}, "c.nvk", false, holds("c.nvk", &content_)},
        {"import of an export",
         {"import", "r.nvk", "r.export"},
         "r.nvk",
         false,
         holds("r.nvk", &content_)},
        {"import of a foreign file",
         {"import", "r.nvk", "foreign.bin"},
         "r.nvk",
         false,
         holds("r.nvk", &foreign_)},
        {"load -o",
         {"load", "r.nvk", "-o", "out"},
         "out",
         false,
         [this](const fs::path& folder) { return test::ReadBytes(folder / "out") == content_; }},
        {"save of a file",
         {"save", "r.nvk", "input.bin"},
         "r.nvk",
         false,
         holds("r.nvk", &foreign_)},
        {"save of standard input", {"save", "r.nvk"}, "r.nvk", true, holds("r.nvk", &foreign_)},
    };
    for (const Operation& operation : operations) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
            SCOPED_TRACE(std::string(operation.name) + ", " + strsignal(signal));
            Prepare();
            const std::map<std::string, Bytes> before = Files(Folder());
            int input = -1;
            const bool fromStandardInput = operation.fromStandardInput;
            const pid_t child = Start(operation.arguments, fromStandardInput ? &input : nullptr);
            ASSERT_GT(child, 0);
            if (fromStandardInput) {
                // Half the input, and the pipe stays open: the tool waits
                // for more when the signal comes.
                ASSERT_EQ(::write(input, foreign_.data(), foreign_.size() / 2),
                          static_cast<ssize_t>(foreign_.size() / 2));
            } else {
                ASSERT_TRUE(Appears(before, child)) << "ended before it was under way";
            }
            ::kill(child, signal);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (input >= 0) {
                ::close(input);
            }
            if (signal == SIGKILL) {
                ASSERT_TRUE(WIFSIGNALED(status));
                // The next operation on the file clears what was left, and
                // ends with the complete result.
                if (fromStandardInput) {
                    ExpectOnlyCompleteResults(before, operation, false);
                    continue;
                }
                EXPECT_EQ(Run(operation.arguments), 0);
                ExpectOnlyCompleteResults(before, operation, true);
                EXPECT_TRUE(operation.complete(Folder()));
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal)
                << "status " << status;
            ExpectOnlyCompleteResults(before, operation, false);
        }
    }
}

}  // namespace
}  // namespace Norvak
