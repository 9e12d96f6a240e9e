#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Progress.h>
#include <norvak/Record.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "platform/Text.h"
#include "support/Records.h"
#include "support/TestSupport.h"

// Content saved from a file and loaded into one, and the progress long
// operations report.
namespace Norvak {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::ThrownText;
using test::WriteBytes;

// Larger than two of the 4 MiB pieces content moves in, and not a multiple
// of a page.
constexpr std::size_t kLarge = (9 << 20) + 12345;

std::vector<unsigned char> Pattern(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 131 + seed) ^ (i >> 12));
    }
    return bytes;
}

// Every call a progress callback had.
struct Calls {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    ProgressCallback Callback() {
        return [this](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); };
    }
};

// What the contract of Progress.h asks of a successful operation's calls:
// the first at 0, the same total throughout, never back, at the total in
// the last call only.
void ExpectKeptContract(const Calls& calls, std::uint64_t total) {
    ASSERT_GE(calls.seen.size(), 2u);
    EXPECT_EQ(calls.seen.front().first, 0u);
    EXPECT_EQ(calls.seen.back(), std::make_pair(total, total));
    for (std::size_t i = 0; i < calls.seen.size(); ++i) {
        EXPECT_EQ(calls.seen[i].second, total) << i;
        // Only the last call is at the total.
        EXPECT_TRUE(calls.seen[i].first < total || i + 1 == calls.seen.size()) << i;
        if (i > 0) {
            EXPECT_GE(calls.seen[i].first, calls.seen[i - 1].first) << i;
        }
    }
}

class FileContentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Initialize(L"hij", folder_.File("audit.log"));
        record_ = Record(folder_.File("record.nvk"), true);
        WriteBytes(File("large.bin"), large_);
    }

    fs::path File(const std::string& name) const { return folder_.path() / name; }

    // Every file in the folder with its bytes.
    std::map<std::string, std::vector<unsigned char>> Snapshot() const {
        std::map<std::string, std::vector<unsigned char>> files;
        for (const auto& item : fs::directory_iterator(folder_.path())) {
            // A link or a folder stands for itself.
            files[item.path().filename().string()] = fs::is_regular_file(item.symlink_status())
                                                         ? ReadBytes(item.path())
                                                         : std::vector<unsigned char>{'@'};
        }
        return files;
    }

    // Changes the working copy's content behind the library's back, its
    // length kept, so that its digest no longer matches.
    void TamperWithWorkingCopy() {
        test::Execute(folder_.File("record.nvk"), GetKey(),
                      "UPDATE Entry SET Content = zeroblob(length(Content)) WHERE Published = 0");
    }

    test::TempFolder folder_;
    Record record_;
    const std::vector<unsigned char> large_ = Pattern(kLarge, 7);
};

TEST_F(FileContentTest, SavedFromAFileLoadsBackIntoOne) {
    const std::wstring action = L"Scanned";
    Calls saving;
    record_.SaveFile(File("large.bin"), &action, saving.Callback());
    // Read, then written into the record file.
    ExpectKeptContract(saving, 2 * kLarge);
    EXPECT_EQ(record_.Load(false), large_);
    EXPECT_EQ(record_.Verify(), 0);
    EXPECT_EQ(record_.History().back().action, action);
    EXPECT_EQ(test::ReadEvents(folder_.File("audit.log")).back().detail,
              L"Updated unplublished record in: " + record_.Path);

    ::umask(022);
    Calls loading;
    record_.LoadToFile(File("out.bin"), false, loading.Callback());
    ExpectKeptContract(loading, kLarge);
    EXPECT_EQ(ReadBytes(File("out.bin")), large_);
    EXPECT_EQ(fs::status(File("out.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A file there is replaced and keeps its permissions.
    WriteBytes(File("entry.bin"), {1, 2, 3});
    fs::permissions(File("entry.bin"), fs::perms::owner_read | fs::perms::group_read);
    record_.LoadEntryToFile(static_cast<int>(record_.History().back().id), File("entry.bin"));
    EXPECT_EQ(ReadBytes(File("entry.bin")), large_);
    EXPECT_EQ(fs::status(File("entry.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);

    WriteBytes(File("empty.bin"), {});
    record_.SaveFile(File("empty.bin"));
    EXPECT_EQ(record_.Load(false), std::vector<unsigned char>());
    EXPECT_EQ(record_.Verify(), 0);
}

// Nothing is written where a load is refused: a file there stays as it was,
// a missing one stays missing, a link stays a link, and nothing is left
// beside them.
TEST_F(FileContentTest, RefusedLoadsLeaveTheDestinationAlone) {
    record_.SaveFile(File("large.bin"));
    record_.Publish();
    WriteBytes(File("victim.txt"), {'v'});
    fs::create_symlink("victim.txt", File("out.lnk"));
    fs::create_symlink("nowhere.txt", File("dangling.lnk"));
    const int id = static_cast<int>(record_.History().back().id);
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { record_.LoadToFile(File("out.lnk"), false); }, "NorvakProxy:750"},
        {[&] { record_.LoadToFile(File("dangling.lnk"), true); }, "NorvakProxy:750"},
        {[&] { record_.LoadEntryToFile(id, File("out.lnk")); }, "NorvakProxy:1650"},
        {[&] { record_.LoadToFile(File("record.nvk"), false); }, "NorvakProxy:750"},
        {[&] { record_.LoadToFile(File("missing") / "out.bin", false); }, "NorvakProxy:750"},
        {[&] { record_.LoadEntryToFile(id + 1, File("new.bin")); }, "NorvakProxy:1620"},
        {[&] { record_.LoadToFile(fs::path("\xff.bin"), false); }, "NorvakProxy:700"},
    };
    const auto before = Snapshot();
    for (const auto& [load, code] : refusals) {
        EXPECT_EQ(ThrownText(load), code);
        EXPECT_TRUE(Snapshot() == before) << code;
    }
    // The working copy no longer matches its digest: neither it nor any
    // file beside the destination is written.
    TamperWithWorkingCopy();
    const auto tampered = Snapshot();
    WriteBytes(File("kept.bin"), {'k'});
    for (const char* destination : {"new.bin", "kept.bin"}) {
        EXPECT_EQ(ThrownText([&] { record_.LoadToFile(File(destination), false); }),
                  "NorvakProxy:740");
        EXPECT_EQ(ThrownText([&] { record_.LoadEntryToFile(id, File(destination)); }),
                  "NorvakProxy:1640");
    }
    auto after = Snapshot();
    EXPECT_EQ(after["kept.bin"], std::vector<unsigned char>{'k'});
    after.erase("kept.bin");
    EXPECT_TRUE(after == tampered);
}

// A source that is not a regular file, or that grows or shrinks while it
// is read, is refused and nothing is stored.
TEST_F(FileContentTest, SaveFileRefusesWhatItCannotReadWhole) {
    record_.Save({1, 2, 3});
    fs::create_directory(File("folder"));
    const auto resize = [&](std::uintmax_t size) {
        return [this, size](std::uint64_t done, std::uint64_t) {
            if (done == 0) {
                fs::resize_file(File("changing.bin"), size);
            }
        };
    };
    const std::vector<std::tuple<fs::path, ProgressCallback, std::string>> cases = {
        {File("folder"), {}, "NorvakProxy:640"},
        {File("missing.bin"), {}, "NorvakProxy:640"},
        {"/dev/zero", {}, "NorvakProxy:640"},
        {File("changing.bin"), resize(kLarge + 1), "NorvakProxy:640"},
        {File("changing.bin"), resize(kLarge - 1), "NorvakProxy:640"},
        {fs::path("\xff.bin"), {}, "NorvakProxy:600"},
    };
    for (const auto& [source, progress, code] : cases) {
        WriteBytes(File("changing.bin"), large_);
        auto before = Snapshot();
        EXPECT_EQ(ThrownText([&] { record_.SaveFile(source, nullptr, progress); }), code) << source;
        auto after = Snapshot();
        before.erase("changing.bin");
        after.erase("changing.bin");
        EXPECT_TRUE(after == before) << source;
    }
}

// Waits until the clock that the file system stamps files with has passed
// the last change of the file at `path`, so that a write to it now moves its
// modification and change times.
void AfterTheNextTick(const fs::path& path) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const auto after = [&](const timespec& now) {
        return now.tv_sec != info.st_ctim.tv_sec ? now.tv_sec > info.st_ctim.tv_sec
                                                 : now.tv_nsec > info.st_ctim.tv_nsec;
    };
    for (timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && !after(now);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Writes `bytes` over the start of the file at `path`, in place: its size
// stays.
void WriteInPlace(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.flush());
}

// An input rewritten in place at its size while it is read (here once its
// first part is read, through the progress callback) is refused with the
// operation's step code, says that it changed, and nothing is stored: a
// save from a file and the imports of both kinds. The own-format import's
// source is rewritten with its own bytes: only the times tell.
TEST_F(FileContentTest, AnInputRewrittenWhileReadIsRefused) {
    record_.Save({1, 2, 3});
    {
        Record other(folder_.File("other.nvk"), false);
        other.SaveFile(File("large.bin"));
        other.Publish();
        other.Export(folder_.File("source.exp"));
    }
    const struct {
        const char* input;
        std::vector<unsigned char> rewritten;
        std::function<void(const ProgressCallback&)> read;
        std::string code;
    } cases[] = {
        {"large.bin", Pattern(kLarge, 8),
         [&](const ProgressCallback& p) { record_.SaveFile(File("large.bin"), nullptr, p); },
         "NorvakProxy:640"},
        {"large.bin", Pattern(kLarge, 8),
         [&](const ProgressCallback& p) { record_.Import(folder_.File("large.bin"), p); },
         "NorvakProxy:1290"},
        {"source.exp", ReadBytes(File("source.exp")),
         [&](const ProgressCallback& p) { record_.Import(folder_.File("source.exp"), p); },
         "NorvakProxy:1200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto before = Snapshot();
        const fs::path input = File(c.input);
        bool rewritten = false;
        const ProgressCallback rewrite = [&](std::uint64_t done, std::uint64_t) {
            if (done > 0 && !rewritten) {
                rewritten = true;
                AfterTheNextTick(input);
                WriteInPlace(input, c.rewritten);
            }
        };
        try {
            c.read(rewrite);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& failure) {
            EXPECT_EQ(platform::ToUtf8(failure.GetText()), c.code);
            EXPECT_EQ(failure.Reason(), std::errc::resource_unavailable_try_again);
            EXPECT_NE(failure.Finding().find(L"changed while it was read"), std::wstring::npos)
                << platform::ToUtf8(failure.Finding());
        }
        EXPECT_TRUE(rewritten);
        auto after = Snapshot();
        EXPECT_EQ(after[c.input], c.rewritten);
        after.erase(c.input);
        auto expected = before;
        expected.erase(c.input);
        EXPECT_TRUE(after == expected);
        WriteBytes(File("large.bin"), large_);
    }
}

// Every long operation counts from 0 to its total, which is the bytes it
// reads or writes.
TEST_F(FileContentTest, ProgressRunsFromNothingToTheTotal) {
    record_.SaveFile(File("large.bin"));
    record_.Publish();
    const std::uint64_t bothVersions = 2 * kLarge;
    struct Case {
        const char* name;
        std::function<void(const ProgressCallback&)> run;
        std::function<bool(std::uint64_t)> total;
    };
    const auto exactly = [](std::uint64_t expected) {
        return [expected](std::uint64_t total) { return total == expected; };
    };
    // A copy of the file's live pages: the content and a few pages more.
    const auto pages = [](std::uint64_t content) {
        return [content](std::uint64_t total) {
            return total > content && total < content + (1 << 20);
        };
    };
    const std::vector<Case> cases = {
        {"verify", [&](const auto& p) { EXPECT_EQ(record_.Verify(p), 0); }, exactly(bothVersions)},
        {"history", [&](const auto& p) { EXPECT_EQ(record_.History(p).size(), 2u); },
         exactly(bothVersions)},
        {"export", [&](const auto& p) { record_.Export(File("export.nvk").wstring(), p); },
         pages(bothVersions)},
        {"import of an export",
         [&](const auto& p) { record_.Import(File("export.nvk").wstring(), p); },
         pages(bothVersions)},
        {"import of a foreign file",
         [&](const auto& p) { record_.Import(File("large.bin").wstring(), p); },
         exactly(2 * kLarge)},
        {"publish", [&](const auto& p) { record_.Publish(p); }, exactly(2 * kLarge)},
        {"save from a file",
         [&](const auto& p) { record_.SaveFile(File("large.bin"), nullptr, p); },
         exactly(2 * kLarge)},
        {"load into a file", [&](const auto& p) { record_.LoadToFile(File("out.bin"), true, p); },
         exactly(kLarge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        c.run(calls.Callback());
        ASSERT_FALSE(calls.seen.empty());
        const std::uint64_t total = calls.seen.back().second;
        EXPECT_TRUE(c.total(total)) << total;
        ExpectKeptContract(calls, total);
        // Told as the work goes, not only at its ends: past its half before
        // the last call (for a save from a file, while SQLite writes).
        EXPECT_TRUE(std::any_of(calls.seen.begin(), calls.seen.end(), [&](const auto& call) {
            return call.first > total / 2 && call.first < total;
        }));
    }
}

// A callback that throws cancels the operation, halfway or at its last call:
// its exception comes out unchanged and no file in the folder, the audit log
// included, changes.
TEST_F(FileContentTest, ACallbackThatThrowsCancelsWithNothingChanged) {
    record_.SaveFile(File("large.bin"));
    record_.Export(File("export.nvk").wstring());
    WriteBytes(File("other.bin"), Pattern(kLarge, 9));
    struct Stop {};
    const std::vector<std::pair<const char*, std::function<void(const ProgressCallback&)>>> cases =
        {
            {"save from a file",
             [&](const auto& p) { record_.SaveFile(File("other.bin"), nullptr, p); }},
            {"export", [&](const auto& p) { record_.Export(File("new.nvk").wstring(), p); }},
            {"import of an export",
             [&](const auto& p) { record_.Import(File("export.nvk").wstring(), p); }},
            {"import of a foreign file",
             [&](const auto& p) { record_.Import(File("other.bin").wstring(), p); }},
            {"publish", [&](const auto& p) { record_.Publish(p); }},
            {"load into a file",
             [&](const auto& p) { record_.LoadToFile(File("new.bin"), false, p); }},
        };
    for (const bool atTheLastCall : {false, true}) {
        for (const auto& [name, run] : cases) {
            SCOPED_TRACE(std::string(name) + (atTheLastCall ? ", at the last call" : ", halfway"));
            const auto before = Snapshot();
            // Past half of the total the work is under way (writing, for a
            // save from a file); the last call, with done == total, comes
            // before anything is committed.
            const ProgressCallback stop = [&](std::uint64_t done, std::uint64_t total) {
                if (atTheLastCall ? done == total : done > total / 2) {
                    throw Stop();
                }
            };
            EXPECT_THROW(run(stop), Stop);
            EXPECT_TRUE(Snapshot() == before);
        }
    }
}

}  // namespace
}  // namespace Norvak
