// A hot journal is played back only when it is whole and consistent with its
// record file. A damaged one (a header field, a truncation, a page record,
// a super-journal name record) leaves every file byte for byte as it was,
// whatever command meets it, and the failure names the journal; a cold one
// (empty, or never synced) blocks nothing; a sound one, as a killed writer
// leaves it, is still rolled back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/FileSurvey.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
           std::uint32_t{bytes.at(at + 2)} << 8 | bytes.at(at + 3);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

std::string Text(const fs::path& path) {
    const Bytes bytes = test::ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Every file in a folder with its bytes and modification time.
using State = std::map<std::string, std::pair<Bytes, std::int64_t>>;

State StateOf(const fs::path& folder) {
    State state;
    for (const auto& [name, bytes] : test::Snapshot(folder)) {
        struct stat info {};
        ::stat((folder / name).c_str(), &info);
        state[name] = {bytes, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    }
    return state;
}

// The record file r.nvk, left by a writer killed inside a transaction with
// a hot journal beside it, and the file as it was before that transaction.
class Interrupted {
  public:
    Interrupted() {
        const fs::path path = folder_.path() / "r.nvk";
        Initialize(L"hij", folder_.File("audit.log"));
        Record record(folder_.File("r.nvk"), false);
        for (unsigned char version = 1; version <= 3; ++version) {
            record.Save(Bytes(6000 * version, version));
            record.Publish();
        }
        log = test::ReadBytes(folder_.path() / "audit.log");
        before = test::ReadBytes(path);
        // A small cache makes the writer sync its journal and write pages
        // into the file more than once: the journal has several headers.
        EXPECT_TRUE(test::KillInsideTransaction(folder_.File("r.nvk"), GetKey(),
                                                "UPDATE Entry SET Content = zeroblob(20000)"));
        after = test::ReadBytes(path);
        journal = test::ReadBytes(path.string() + "-journal");
        sector = Get32(journal, 20);
        pageSize = Get32(journal, 24);
        recordSize = pageSize + 8;
        firstRecords = Get32(journal, 8);
        secondHeader = (sector + firstRecords * recordSize + sector - 1) / sector * sector;
    }

    Bytes log, before, after, journal;
    std::size_t sector = 0, pageSize = 0, recordSize = 0, firstRecords = 0, secondHeader = 0;

  private:
    test::TempFolder folder_;
};

// A super-journal name record for `name`, with its checksum off by `skew`.
void AppendSuperName(Bytes& journal, std::size_t pageSize, const std::string& name,
                     std::uint32_t skew = 0) {
    std::uint32_t sum = skew;
    for (const char c : name) {
        sum += static_cast<std::uint32_t>(c);
    }
    const std::size_t at = journal.size();
    journal.resize(at + 4 + name.size() + 16);
    Put32(journal, at, static_cast<std::uint32_t>(0x40000000 / pageSize + 1));
    std::copy(name.begin(), name.end(), journal.begin() + static_cast<std::ptrdiff_t>(at + 4));
    Put32(journal, at + 4 + name.size(), static_cast<std::uint32_t>(name.size()));
    Put32(journal, at + 8 + name.size(), sum);
    const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::copy(magic, magic + 8, journal.end() - 8);
}

class JournalCheckTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { made_ = new Interrupted; }
    static void TearDownTestSuite() { delete made_; }

    // Puts the audit log, r.nvk, `record` as d.nvk (and as r.nvk when the
    // journal lies beside it) in the work folder, and `journal` beside
    // `besideWhat`; empties io().
    void Lay(const Bytes& journal, const std::string& besideWhat, const Bytes& record) {
        fs::remove_all(work());
        fs::remove_all(io());
        fs::create_directories(work());
        fs::create_directories(io());
        LogIn(work());
        // A record file without its journal is as it was before the
        // interrupted transaction.
        test::WriteBytes(work() / "r.nvk", besideWhat == "r.nvk" ? record : made_->before);
        test::WriteBytes(work() / "d.nvk", record);
        test::WriteBytes(work() / (besideWhat + "-journal"), journal);
    }

    // Has the tool keep its audit log, as it was when r.nvk was left, in
    // `folder`.
    void LogIn(const fs::path& folder) {
        fs::remove(log_);
        log_ = folder / "audit.log";
        test::WriteBytes(log_, made_->log);
    }

    fs::path work() const { return folder_.path() / "work"; }
    fs::path io() const { return folder_.path() / "io"; }

    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };

    // Runs the tool in the work folder under the tests' key, with the
    // folder's audit log; io() takes what it writes elsewhere.
    Outcome Run(std::vector<std::string> words) const {
        const std::string tool = NORVAK_CLI;
        words.insert(words.begin(), tool);
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const fs::path out = io() / "stdout", err = io() / "stderr";
        const pid_t child = ::fork();
        if (child == 0) {
            const int streams[3] = {::open("/dev/null", O_RDONLY),
                                    ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                                    ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
            for (int fd = 0; fd < 3; ++fd) {
                if (streams[fd] < 0 || ::dup2(streams[fd], fd) < 0) {
                    ::_exit(125);
                }
            }
            ::setenv("NORVAK_APP_KEY", "hij", 1);
            ::setenv("NORVAK_AUDIT_LOG", log_.c_str(), 1);
            ::alarm(60);
            if (::chdir(work().c_str()) == 0) {
                ::execv(tool.c_str(), argv.data());
            }
            ::_exit(126);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Text(out),
                Text(err)};
    }

    std::string In(const char* name) const { return (io() / name).string(); }

    // The commands that only read r.nvk.
    std::vector<std::vector<std::string>> Reads() const {
        return {{"verify", "r.nvk"},
                {"verify", "--recursive", "."},
                {"history", "r.nvk"},
                {"diff", "r.nvk", "1", "2"},
                {"load", "r.nvk"},
                {"load", "r.nvk", "-o", In("loaded")},
                {"report", "r.nvk", "--html", In("report.html")},
                {"info", "r.nvk"}};
    }

    // The commands that write with r.nvk as their source or record.
    std::vector<std::vector<std::string>> Writes() const {
        test::WriteBytes(io() / "input", {1, 2, 3});
        return {{"save", "r.nvk", In("input")},
                {"publish", "r.nvk"},
                {"copy", "r.nvk", In("copy.nvk")},
                {"export", "r.nvk", In("export.nvk")}};
    }

    // The commands that replace d.nvk.
    static std::vector<std::vector<std::string>> Replacements() {
        return {{"copy", "r.nvk", "d.nvk"},
                {"create", "d.nvk", "--force"},
                {"export", "r.nvk", "d.nvk"}};
    }

    struct Operation {
        const char* name;
        std::function<void()> run;
        bool namesTheJournal;  // false: refused without reading the journal
    };

    // The library's operations on r.nvk: reads, then writes.
    std::vector<Operation> OnTheRecord() const {
        const std::wstring path = (work() / "r.nvk").wstring();
        return {
            {"Load", [=] { (void)At(path).Load(false); }, true},
            {"LoadToFile", [=, this] { At(path).LoadToFile(io() / "loaded", false); }, true},
            {"History", [=] { (void)At(path).History(); }, true},
            {"Verify", [=] { (void)At(path).Verify(); }, true},
            {"GetOwner", [=] { (void)At(path).GetOwner(); }, true},
            {"SurveyFile", [=] { (void)SurveyFile(path); }, false},
            {"Save", [=] { At(path).Save(Bytes{1}); }, true},
            {"Publish", [=] { At(path).Publish(); }, true},
            {"Export", [=, this] { At(path).Export(io() / "export.nvk"); }, true},
            {"Copy", [=, this] { Record((io() / "copy.nvk").wstring(), At(path)); }, true},
        };
    }

    // The library's operations that replace d.nvk. An export's key (the
    // key prefix) does not read d.nvk, so its journal is kept unread.
    std::vector<Operation> OverTheDestination() const {
        const std::wstring path = (work() / "d.nvk").wstring();
        const Record source = At((work() / "r.nvk").wstring());
        return {{"Copy", [=] { Record(path, source); }, true},
                {"Create", [=] { Record(path, true); }, true},
                {"Export", [=] { source.Export(path); }, false}};
    }

    static Record At(const std::wstring& path) {
        Record record;
        record.Path = path;
        return record;
    }

    static Interrupted* made_;
    test::TempFolder folder_;
    fs::path log_;
};

Interrupted* JournalCheckTest::made_ = nullptr;

std::string Described(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += word + " ";
    }
    return text;
}

TEST_F(JournalCheckTest, ADamagedJournalChangesNoFile) {
    const Interrupted& m = *made_;
    ASSERT_GE(m.firstRecords, 2u);
    ASSERT_GT(m.journal.size(), m.secondHeader + m.sector) << "one header only";
    const std::size_t record = m.sector;  // the first page record
    const std::size_t lastRecord = m.sector + (m.firstRecords - 1) * m.recordSize;
    // A page image's byte just before a checksummed one (every 200th from
    // the end): flipping a byte of ciphertext flips the same bit 16 bytes on
    // in the clear.
    const std::size_t sampled = 4 + m.pageSize - 200 - 16;
    const auto pages = static_cast<std::uint32_t>(m.after.size() / m.pageSize);
    // Every case runs through the library; one of each kind runs through
    // the tool as well.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool throughTheTool = false;
    };
    const Case cases[] = {
        {"magic number", [](Bytes& j) { j[1] ^= 0x40; }},
        {"record count 0", [](Bytes& j) { Put32(j, 8, 0); }},
        {"record count one more", [](Bytes& j) { Put32(j, 8, Get32(j, 8) + 1); }},
        {"record count one less", [](Bytes& j) { Put32(j, 8, Get32(j, 8) - 1); }},
        {"record count up to the end", [](Bytes& j) { Put32(j, 8, 0xffffffff); }},
        {"nonce", [](Bytes& j) { j[15] ^= 1; }},
        {"initial size 0", [](Bytes& j) { Put32(j, 16, 0); }, true},
        {"initial size 0xffffffff", [](Bytes& j) { Put32(j, 16, 0xffffffff); }},
        {"initial size past the end", [&](Bytes& j) { Put32(j, 16, pages + 1000); }},
        {"sector size 1024", [](Bytes& j) { Put32(j, 20, 1024); }},
        {"sector size 3", [](Bytes& j) { Put32(j, 20, 3); }},
        {"page size doubled", [&](Bytes& j) { Put32(j, 24, 2 * m.pageSize); }},
        {"page size 1000", [](Bytes& j) { Put32(j, 24, 1000); }},
        {"cut within the header", [](Bytes& j) { j.resize(20); }},
        {"cut after the header", [&](Bytes& j) { j.resize(m.sector); }},
        {"cut within a page number", [&](Bytes& j) { j.resize(record + 2); }},
        {"cut within a page image", [&](Bytes& j) { j.resize(lastRecord + m.pageSize / 2); }, true},
        {"cut within a checksum", [&](Bytes& j) { j.resize(lastRecord + m.recordSize - 1); }},
        {"second header", [&](Bytes& j) { j[m.secondHeader + 2] ^= 0x40; }},
        {"page number 0", [&](Bytes& j) { Put32(j, record, 0); }},
        {"page number high bit", [&](Bytes& j) { j[record] ^= 0x80; }},
        {"page number past the initial size",
         [&](Bytes& j) { Put32(j, lastRecord, Get32(j, 16) + 1); }},
        {"page number of another record", [&](Bytes& j) { Put32(j, lastRecord, Get32(j, record)); },
         true},
        {"page image", [&](Bytes& j) { j[record + sampled] ^= 0x10; }},
        {"last page image", [&](Bytes& j) { j[lastRecord + sampled] ^= 0x01; }},
        {"checksum", [&](Bytes& j) { j[record + 4 + m.pageSize + 3] ^= 1; }},
        {"super-journal name checksum",
         [&](Bytes& j) { AppendSuperName(j, m.pageSize, "r.nvk-mj0123ABCD", 1); }, true},
        {"super-journal name length",
         [&](Bytes& j) {
             AppendSuperName(j, m.pageSize, "r.nvk-mj0123ABCD");
             Put32(j, j.size() - 16, 0x7fffffff);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes journal = m.journal;
        c.damage(journal);
        for (const char* beside : {"r.nvk", "d.nvk"}) {
            SCOPED_TRACE(beside);
            Lay(journal, beside, m.after);
            const bool onRecord = std::string(beside) == "r.nvk";
            // An export's or a new record file's events are made durable
            // before its file is put in place: the log may keep them.
            if (!onRecord) {
                LogIn(io());
            }
            Initialize(L"hij", log_.wstring());
            const State state = StateOf(work());
            const std::string named =
                "the journal " + (work() / beside).string() + "-journal is damaged";
            for (const Operation& operation : onRecord ? OnTheRecord() : OverTheDestination()) {
                SCOPED_TRACE(operation.name);
                try {
                    operation.run();
                    ADD_FAILURE() << "no failure";
                } catch (const Exception& failure) {
                    if (operation.namesTheJournal) {
                        EXPECT_EQ(failure.Reason(), std::errc::bad_message);
                        EXPECT_NE(platform::ToUtf8(failure.Finding()).find(named),
                                  std::string::npos);
                    }
                }
                EXPECT_TRUE(StateOf(work()) == state);
            }
            if (!c.throughTheTool) {
                continue;
            }
            auto commands = onRecord ? Reads() : Replacements();
            if (onRecord) {
                const auto writes = Writes();
                commands.insert(commands.end(), writes.begin(), writes.end());
            }
            for (const auto& words : commands) {
                SCOPED_TRACE(Described(words));
                const Outcome outcome = Run(words);
                EXPECT_NE(outcome.status, 0);
                EXPECT_TRUE(StateOf(work()) == state);
                // The cause, on standard error or on the file's line.
                if (words[0] != "report" && words[0] != "info" &&
                    (onRecord || words[0] != "export")) {
                    EXPECT_NE((outcome.err + outcome.out).find(named), std::string::npos)
                        << outcome.err;
                }
            }
        }
    }
}

TEST_F(JournalCheckTest, AColdJournalBlocksNothing) {
    const Interrupted& m = *made_;
    Bytes neverSynced = m.journal;
    std::fill(neverSynced.begin(), neverSynced.begin() + 12, 0);
    // The writer stopped halfway through marking the header synced, before
    // it wrote any page into the file.
    Bytes markedInPart = m.journal;
    std::fill(markedInPart.begin() + 6, markedInPart.begin() + 12, 0);
    // A journal that others may write is rolled back by no one; a cold one
    // holds nothing to roll back.
    const auto othersWrite = fs::perms::group_write | fs::perms::others_write;
    const struct {
        const char* name;
        Bytes journal;
        fs::perms added;
    } cases[] = {{"empty", {}, fs::perms::none},
                 {"zero header", Bytes(m.sector), fs::perms::none},
                 {"never synced", neverSynced, fs::perms::none},
                 {"never synced, others may write it", neverSynced, othersWrite},
                 {"marked synced in part", markedInPart, fs::perms::none}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* beside : {"r.nvk", "d.nvk", "n.nvk"}) {
            SCOPED_TRACE(beside);
            Lay(c.journal, beside, m.before);
            fs::permissions(work() / (std::string(beside) + "-journal"), c.added,
                            fs::perm_options::add);
            // Reads and copies of r.nvk, replacements of d.nvk, or a copy
            // made at n.nvk.
            std::vector<std::vector<std::string>> commands = {{"copy", "r.nvk", "n.nvk"}};
            if (std::string(beside) == "r.nvk") {
                commands = Reads();
                commands.erase(commands.begin() + 1);  // verify --recursive: reads the journal too
                commands.push_back({"copy", "r.nvk", In("copy.nvk")});
                commands.push_back({"export", "r.nvk", In("export.nvk")});
            } else if (std::string(beside) == "d.nvk") {
                commands = Replacements();
            }
            for (const auto& words : commands) {
                SCOPED_TRACE(Described(words));
                fs::remove(work() / "n.nvk");
                const Outcome outcome = Run(words);
                EXPECT_EQ(outcome.status, words[0] == "diff" ? 1 : 0) << outcome.err;
            }
            EXPECT_EQ(test::ReadBytes(work() / "r.nvk"), m.before);
        }
    }
}

TEST_F(JournalCheckTest, ASoundJournalIsRolledBack) {
    const Interrupted& m = *made_;
    // SQLite names a super-journal by its full path.
    const fs::path super = work() / "r.nvk-mj0123ABCD";
    Bytes named = m.journal;
    AppendSuperName(named, m.pageSize, super.string());
    const struct {
        const char* name;
        Bytes journal;
        std::vector<std::string> command;
    } cases[] = {
        {"as the writer left it, by verify", m.journal, {"verify", "r.nvk"}},
        {"as the writer left it, by history", m.journal, {"history", "r.nvk"}},
        {"with a super-journal's name, by load", named, {"load", "r.nvk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lay(c.journal, "r.nvk", m.after);
        // The super-journal lists the journals of its transaction; SQLite
        // takes an empty one for none.
        const std::string listed = (work() / "r.nvk-journal").string();
        Bytes list(listed.begin(), listed.end());
        list.push_back(0);
        test::WriteBytes(super, list);
        const Outcome outcome = Run(c.command);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_FALSE(fs::exists(work() / "r.nvk-journal"));
        EXPECT_TRUE(test::ReadBytes(work() / "r.nvk") == m.before);
    }
}

TEST_F(JournalCheckTest, TheAuditLogsJournalIsCheckedAsWell) {
    Lay({}, "n.nvk", made_->before);
    const Bytes log = test::ReadBytes(log_);
    // The writer deletes events, then grows the log until its pages spill.
    ASSERT_TRUE(test::KillInsideTransaction(
        platform::FromUtf8(log_.string()), GetKey(),
        "DELETE FROM Log; CREATE TABLE Pad(x); INSERT INTO Pad VALUES (zeroblob(200000))"));
    const fs::path journalPath = log_.string() + "-journal";
    const Bytes journal = test::ReadBytes(journalPath);
    Bytes damaged = journal;
    Put32(damaged, 16, 0);
    test::WriteBytes(journalPath, damaged);
    const State state = StateOf(work());
    test::WriteBytes(io() / "input", {1});
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"audit", "--verify"}, {"audit"}, {"save", "r.nvk", In("input")}}) {
        SCOPED_TRACE(Described(words));
        const Outcome outcome = Run(words);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.err.find("the journal " + journalPath.string() + " is damaged"),
                  std::string::npos)
            << outcome.err;
        EXPECT_TRUE(StateOf(work()) == state);
    }
    test::WriteBytes(journalPath, journal);
    const Outcome verify = Run({"audit", "--verify"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_FALSE(fs::exists(journalPath));
    EXPECT_TRUE(test::ReadBytes(log_) == log);
}

}  // namespace
}  // namespace Norvak
