// Runs the norvak command-line tool as a separate process on a temporary
// folder, the way keepers and auditors of record files use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/UserProxy.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/Text.h"
#include "support/Records.h"
#include "support/TestSupport.h"

extern char** environ;

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// The key prefix the tests run with, followed by the application key part.
const std::wstring kDatabaseKey = L"abcdefghij";
const std::string kAppKey = "NORVAK_APP_KEY=hij";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string Text(const fs::path& path) {
    const std::vector<unsigned char> bytes = test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every column of every entry, to compare two record files entry by entry.
using EntryRow = std::tuple<std::int64_t, int, std::optional<std::vector<unsigned char>>,
                            std::optional<std::vector<unsigned char>>, std::wstring, std::wstring,
                            std::wstring, std::wstring, std::vector<unsigned char>>;

std::vector<EntryRow> Rows(const std::wstring& path) {
    std::vector<EntryRow> rows;
    for (const auto& e : test::ReadEntries(path, kDatabaseKey)) {
        rows.emplace_back(e.id, e.published, e.content, e.contentDigest, e.created, e.modified,
                          e.name, e.action, e.otherDigest);
    }
    return rows;
}

class CliTest : public ::testing::Test {
  protected:
    // Runs the tool in the folder with `input` on standard input. The tool
    // sees the tests' environment without NORVAK_APP_KEY and NORVAK_AUDIT_LOG,
    // with `environment` in place of what it sets. A tool that hangs is
    // killed after a minute (status 128 + SIGALRM).
    Outcome Run(const std::vector<std::string>& arguments, const std::string& input = "",
                const std::vector<std::string>& environment = {kAppKey}) const {
        const fs::path in = io_.path() / "in", out = io_.path() / "out", err = io_.path() / "err";
        test::WriteBytes(in, std::vector<unsigned char>(input.begin(), input.end()));

        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            const std::string name = text.substr(0, text.find('=') + 1);
            if (name != "NORVAK_APP_KEY=" && name != "NORVAK_AUDIT_LOG=" &&
                std::none_of(environment.begin(), environment.end(),
                             [&](const std::string& set) { return set.rfind(name, 0) == 0; })) {
                variables.push_back(text);
            }
        }
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> words = {NORVAK_CLI};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        pid_t child = ::fork();
        if (child == 0) {
            const int streams[3] = {::open(in.c_str(), O_RDONLY),
                                    ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                                    ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
            for (int fd = 0; fd < 3; ++fd) {
                if (streams[fd] < 0 || ::dup2(streams[fd], fd) < 0) {
                    ::_exit(125);
                }
            }
            constexpr unsigned kLongestRunSeconds = 60;
            ::alarm(kLongestRunSeconds);
            if (::chdir(folder_.path().c_str()) == 0) {
                ::execve(NORVAK_CLI, argv.data(), envp.data());
            }
            ::_exit(126);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Text(out),
                Text(err)};
    }

    // Runs a command that writes, with the folder's audit log.
    Outcome Write(std::vector<std::string> arguments, const std::string& input = "") const {
        arguments.insert(arguments.end(), {"--audit-log", "audit.log"});
        return Run(arguments, input);
    }

    // A record file with one published version and a working copy.
    void MakeRecord(const std::string& name) const {
        ASSERT_EQ(Write({"create", name}).status, 0);
        ASSERT_EQ(Write({"save", name}, "first version").status, 0);
        ASSERT_EQ(Write({"publish", name}).status, 0);
    }

    // A key file holding `bytes`, with permission bits `mode`.
    void KeyFile(const std::string& name, const std::string& bytes, fs::perms mode) const {
        test::WriteBytes(Path(name), std::vector<unsigned char>(bytes.begin(), bytes.end()));
        fs::permissions(Path(name), mode);
    }

    fs::path Path(const std::string& name) const { return folder_.path() / name; }
    std::wstring WidePath(const std::string& name) const { return folder_.File(name); }

    // Every file in the folder with its bytes.
    std::map<std::string, std::vector<unsigned char>> Snapshot() const {
        std::map<std::string, std::vector<unsigned char>> files;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            files[entry.path().filename().string()] = test::ReadBytes(entry.path());
        }
        return files;
    }

    test::TempFolder folder_;
    test::TempFolder io_;
};

TEST_F(CliTest, SessionOfCommands) {
    EXPECT_EQ(Write({"create", "report.nvk"}).status, 0);
    EXPECT_EQ(Write({"save", "report.nvk"}, "first version").status, 0);
    EXPECT_EQ(Write({"publish", "report.nvk"}).status, 0);
    EXPECT_EQ(Write({"save", "report.nvk", "-", "--action", "Revised"}, "second").status, 0);

    // Reading commands change no file.
    const auto before = Snapshot();
    Outcome history = Run({"history", "report.nvk"});
    EXPECT_EQ(history.status, 0) << history.err;
    const std::string user = platform::ToUtf8(UserProxy().UserName);
    EXPECT_EQ(history.out.substr(0, history.out.find('\n')),
              "id\tpublished\tcreated\tmodified\tname\taction\tsize\tdigests");
    EXPECT_NE(history.out.find("\n1\tyes\t"), std::string::npos);
    EXPECT_NE(history.out.find("\t" + user + "\tPublished\t13\tok\n2\tno\t"), std::string::npos);
    EXPECT_NE(history.out.find("\t" + user + "\tRevised\t6\tok\n"), std::string::npos);

    Outcome verify = Run({"verify", "report.nvk"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "entry 1: ok\nentry 2: ok\nreport.nvk: every entry verified\n");
    EXPECT_EQ(Run({"load", "report.nvk", "--published"}).out, "first version");
    EXPECT_EQ(Run({"owner", "report.nvk"}).out, user + "\n");
    Outcome audit = Run({"audit", "audit.log", "--verify"});
    EXPECT_EQ(audit.status, 0) << audit.err;
    EXPECT_NE(audit.out.find("\tUpdated unplublished record in: report.nvk\n"), std::string::npos);
    EXPECT_NE(audit.out.find("audit.log: no findings\n"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);

    EXPECT_EQ(Write({"export", "report.nvk", "report.exp"}).status, 0);
    EXPECT_EQ(Write({"create", "copy.nvk"}).status, 0);
    Outcome import = Write({"import", "copy.nvk", "report.exp"});
    EXPECT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(Run({"load", "copy.nvk", "-o", "out.bin"}).status, 0);
    EXPECT_EQ(Text(Path("out.bin")), "second");
    EXPECT_EQ(Run({"load", "copy.nvk", "--published"}).out, "first version");
    EXPECT_EQ(Run({"verify", "copy.nvk"}).status, 0);
}

TEST_F(CliTest, CopyAndForcedCreateWriteWhatTheySay) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    ASSERT_EQ(Write({"save", "report.nvk"}, "second").status, 0);
    test::Execute(WidePath("report.nvk"), kDatabaseKey, "UPDATE Owner SET val = 'someone else'");

    // The copy holds the same entries, verifies and belongs to the user.
    Outcome copy = Write({"copy", "report.nvk", "copy.nvk"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(Rows(WidePath("copy.nvk")), Rows(WidePath("report.nvk")));
    EXPECT_EQ(Rows(WidePath("copy.nvk")).size(), 2u);
    EXPECT_EQ(Run({"verify", "copy.nvk"}).status, 0);
    EXPECT_EQ(Run({"owner", "copy.nvk"}).out, platform::ToUtf8(UserProxy().UserName) + "\n");
    EXPECT_EQ(Run({"owner", "report.nvk"}).out, "someone else\n");

    // Without --force an existing file stays; with it, the old content is
    // gone and a blank working copy starts the file.
    const auto before = test::ReadBytes(Path("report.nvk"));
    Outcome kept = Write({"create", "report.nvk"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(test::ReadBytes(Path("report.nvk")), before);
    Outcome replaced = Write({"create", "report.nvk", "--force"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    const auto entries = test::ReadEntries(WidePath("report.nvk"), kDatabaseKey);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].published, 0);
    EXPECT_EQ(entries[0].content, std::nullopt);
    EXPECT_EQ(Run({"load", "report.nvk", "--published"}).status, 1);
    EXPECT_EQ(Run({"verify", "report.nvk"}).status, 0);
}

TEST_F(CliTest, FailedLibraryOperationsExitWithStatus1) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    ASSERT_EQ(Write({"export", "report.nvk", "report.exp"}).status, 0);
    KeyFile("wrong.key", "xyz\n", fs::perms::owner_read);
    test::WriteBytes(Path("junk.nvk"), std::vector<unsigned char>(4096, 'j'));
    ASSERT_EQ(Write({"create", "blank.nvk"}).status, 0);
    fs::create_symlink("report.nvk", Path("link.nvk"));
    fs::create_symlink("nowhere.nvk", Path("dangling.lnk"));
    struct Case {
        std::vector<std::string> arguments;
        bool writes;  // run with the folder's audit log
        const char* says;
    };
    const Case cases[] = {
        {{"verify", "report.nvk", "--app-key-file", "wrong.key"}, false, "a wrong key"},
        {{"history", "report.nvk", "--app-key-file", "wrong.key"}, false, "a wrong key"},
        {{"load", "report.nvk", "-o", "new.bin", "--app-key-file", "wrong.key"},
         false,
         "NorvakProxy:"},
        {{"owner", "report.nvk", "--app-key-file", "wrong.key"}, false, "NorvakProxy:1415"},
        {{"verify", "junk.nvk"}, false, "a wrong key"},
        {{"history", "junk.nvk"}, false, "a wrong key"},
        {{"load", "junk.nvk", "-o", "new.bin"}, false, "NorvakProxy:"},
        {{"owner", "junk.nvk"}, false, "NorvakProxy:1415"},
        {{"load", "blank.nvk", "-o", "new.bin", "--published"}, false, "nothing published yet"},
        {{"audit", "junk.nvk"}, false, "a wrong key"},
        {{"create", "report.nvk"}, true, "already exists"},
        {{"save", "junk.nvk"}, true, "NorvakProxy:"},
        {{"publish", "junk.nvk"}, true, "NorvakProxy:"},
        {{"export", "junk.nvk", "new.exp"}, true, "NorvakProxy:"},
        {{"export", "report.nvk", "dangling.lnk"}, true, "NorvakProxy:"},
        {{"import", "link.nvk", "report.exp"}, true, "NorvakProxy:"},
        {{"copy", "junk.nvk", "new.nvk"}, true, "NorvakProxy:"},
        {{"copy", "blank.nvk", "link.nvk"}, true, "NorvakProxy:"},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        Outcome outcome = c.writes ? Write(c.arguments) : Run(c.arguments);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_EQ(outcome.err.rfind("norvak: ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        // Nothing written: no output file made, no file changed.
        EXPECT_TRUE(Snapshot() == before);
    }
}

TEST_F(CliTest, AlteredEntriesFailVerification) {
    struct Case {
        const char* name;
        const char* change;
        const char* verdict;
        int loadStatus;  // only content whose digest fails is refused
    };
    const Case cases[] = {
        {"field", "UPDATE Entry SET Action = 'Forged' WHERE id = 1",
         "entry 1: field digest does not match\nentry 2: ok\n", 0},
        {"content", "UPDATE Entry SET Content = x'00' WHERE id = 2",
         "entry 1: ok\nentry 2: content digest does not match\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".nvk";
        ASSERT_NO_FATAL_FAILURE(MakeRecord(file));
        test::Execute(WidePath(file), kDatabaseKey, c.change);

        Outcome verify = Run({"verify", file});
        EXPECT_EQ(verify.status, 3);
        EXPECT_EQ(verify.out, c.verdict + file + ": 1 of 2 entries failed\n");
        Outcome history = Run({"history", file});
        EXPECT_EQ(history.status, 3);
        EXPECT_NE(history.out.find("\tFAILED\n"), std::string::npos);
        Outcome load = Run({"load", file});
        EXPECT_EQ(load.status, c.loadStatus) << load.err;
    }
}

TEST_F(CliTest, AuditLogVerification) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    struct Case {
        const char* name;
        const char* change;
        int status;
        const char* finding;
    };
    // The log holds six events: its creation, the record's creation and
    // blank entry, the save, the publication and the next blank entry.
    const Case cases[] = {
        {"untouched", nullptr, 0, "case.log: no findings\n"},
        {"middle row deleted", "DELETE FROM Log WHERE id = 3", 3, "\nrow 3 missing (deleted)\n"},
        {"detail altered", "UPDATE Log SET EventDetail = 'Nothing' WHERE id = 2", 3,
         "\nrow 2: digest does not match\n"},
        {"last rows deleted", "DELETE FROM Log WHERE id >= 5", 3,
         "\nrows 5 to 6 missing (deleted after the last row)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(Path("audit.log"), Path("case.log"), fs::copy_options::overwrite_existing);
        if (c.change != nullptr) {
            test::Execute(WidePath("case.log"), kDatabaseKey, c.change);
        }
        const auto before = Snapshot();
        Outcome audit = Run({"audit", "case.log", "--verify"});
        EXPECT_EQ(audit.status, c.status) << audit.err;
        EXPECT_NE(audit.out.find(c.finding), std::string::npos) << audit.out;
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(CliTest, JsonForScripts) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    ASSERT_EQ(Write({"save", "report.nvk", "--action", "Said \"hi\"\n\tbye"}, "second").status, 0);
    struct Case {
        std::vector<std::string> arguments;
        const char* shows;
    };
    const Case cases[] = {
        {{"history", "report.nvk", "--json"},
         R"({"file":"report.nvk","entries":[{"id":1,"published":true,"created":")"},
        {{"history", "report.nvk", "--json"},
         R"("action":"Said \"hi\"\n\tbye","size":6,"verified":true}]})"},
        {{"verify", "report.nvk", "--id", "2", "--json"},
         R"({"file":"report.nvk","entries":[{"id":2,"content_matches":true,"fields_match":true}],"passed":true})"},
        {{"audit", "--verify", "--json"},
         R"("type":1,"detail":"Published record in: report.nvk","digest_matches":true},)"},
        {{"audit", "--verify", "--json"}, R"("missing":[],"passed":true})"},
        // Text output shows control characters escaped.
        {{"history", "report.nvk"}, "\tSaid \"hi\"\\x0a\\x09bye\t6\tok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        Outcome outcome = Run(c.arguments, "", {kAppKey, "NORVAK_AUDIT_LOG=audit.log"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(c.shows), std::string::npos) << outcome.out;
    }
}

TEST_F(CliTest, HelpOfTheToolAndEveryCommand) {
    const char* commands[] = {"create", "save",   "load", "publish", "verify", "history",
                              "export", "import", "copy", "owner",   "audit"};
    Outcome tool = Run({"--help"});
    EXPECT_EQ(tool.status, 0);
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        EXPECT_NE(tool.out.find(std::string("\n  ") + command + " "), std::string::npos);
        Outcome help = Run({command, "--help"}, "", {});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: norvak ") + command + " ", 0), 0u);
        EXPECT_NE(help.out.find("\nExit status:\n"), std::string::npos);
        EXPECT_EQ(help.err, "");
    }
}

TEST_F(CliTest, RefusedCommandsChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    KeyFile("wrong.key", "xyz\n", fs::perms::owner_read);
    // Other names for the record file and the audit log, and a second log.
    fs::create_hard_link(Path("report.nvk"), Path("same.nvk"));
    fs::create_symlink("audit.log", Path("log.lnk"));
    fs::copy_file(Path("audit.log"), Path("other.log"));
    // An output name that someone made a link to another file.
    std::ofstream(Path("victim.txt")) << "not to be overwritten\n";
    fs::create_symlink("victim.txt", Path("out.lnk"));
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        const char* says;
    };
    const std::vector<std::string> usual = {kAppKey, "NORVAK_AUDIT_LOG=new.log"};
    const std::vector<std::string> logged = {kAppKey, "NORVAK_AUDIT_LOG=audit.log"};
    const Case cases[] = {
        {{}, usual, 2, "no command given"},
        {{"frobnicate", "report.nvk"}, usual, 2, "unknown command 'frobnicate'"},
        {{"create"}, usual, 2, "missing operand: FILE"},
        {{"create", "new.nvk", "--bogus"}, usual, 2, "unknown option '--bogus'"},
        {{"create", "new.nvk", "--force", "--force"}, usual, 2, "--force given twice"},
        {{"save", "report.nvk", "a", "b"}, usual, 2, "too many operands: 'b'"},
        {{"save", "report.nvk", "--action"}, usual, 2, "--action needs a value TEXT"},
        {{"publish", "report.nvk", "--json"}, usual, 2, "unknown option '--json'"},
        {{"load", "report.nvk", "--published=yes"}, usual, 2, "--published takes no value"},
        {{"verify", "report.nvk", "--id", "x"}, usual, 2, "--id needs a whole number"},
        {{"verify", "report.nvk", "--id", "0"}, usual, 2, "--id needs a whole number"},
        {{"publish", "report.nvk"}, {kAppKey}, 2, "no audit log"},
        {{"publish", "report.nvk"}, {"NORVAK_AUDIT_LOG=new.log"}, 2, "no application key part"},
        {{"audit"}, {kAppKey}, 2, "no audit log"},
        // A file the command would write that it reads or logs to, by any name.
        {{"export", "report.nvk", "./report.nvk"}, usual, 2, "./report.nvk is report.nvk itself"},
        {{"export", "report.nvk", "audit.log"}, logged, 2, "audit.log is the audit log audit.log"},
        {{"copy", "report.nvk", "same.nvk"}, logged, 2, "same.nvk is report.nvk itself"},
        {{"copy", "report.nvk", "other.log", "--audit-log", "other.log"},
         logged,
         2,
         "other.log is the audit log other.log"},
        {{"load", "report.nvk", "-o", "same.nvk"}, logged, 2, "same.nvk is report.nvk itself"},
        {{"load", "report.nvk", "-o", "log.lnk"}, logged, 2, "log.lnk is the audit log audit.log"},
        {{"load", "report.nvk", "-o", "out.lnk"}, logged, 1, "cannot open out.lnk"},
        {{"load", "report.nvk", "-o", "new.bin", "-o", "other.bin"},
         logged,
         2,
         "--output given twice"},
        {{"import", "log.lnk", "report.nvk"}, logged, 2, "log.lnk is the audit log audit.log"},
        {{"import", "report.nvk", "same.nvk"}, logged, 2, "same.nvk is report.nvk itself"},
        {{"create", "audit.log", "--force"}, logged, 2, "audit.log is the audit log audit.log"},
        // Files that a command reads must exist; none is made.
        {{"load", "new.nvk"}, usual, 66, "new.nvk: no such file"},
        {{"verify", "new.nvk"}, usual, 66, "new.nvk: no such file"},
        {{"history", "new.nvk"}, usual, 66, "new.nvk: no such file"},
        {{"owner", "new.nvk"}, usual, 66, "new.nvk: no such file"},
        {{"audit", "new.log"}, usual, 66, "new.log: no such file"},
        {{"audit", "--verify"}, usual, 66, "new.log: no such file"},
        {{"publish", "new.nvk"}, usual, 66, "new.nvk: no such file"},
        {{"import", "report.nvk", "new.exp"}, usual, 66, "new.exp: no such file"},
        {{"save", "report.nvk", "new.txt"}, usual, 66, "new.txt: no such file"},
        // A key that does not open the file: the library's step is named.
        {{"owner", "report.nvk", "--app-key-file", "wrong.key"},
         {},
         1,
         "cannot read the owner of report.nvk: NorvakProxy:1415"},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Outcome outcome = Run(c.arguments, "", c.environment);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err.rfind(std::string("norvak: ") + c.says, 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(CliTest, ReadingCommandsRollBackAKilledWriter) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    struct Case {
        std::vector<std::string> arguments;
        const char* file;
        const char* change;  // the writer's transaction, killed before it commits
        const char* says;
    };
    const Case cases[] = {
        {{"history", "report.nvk"},
         "report.nvk",
         "UPDATE Entry SET Content = randomblob(40000)",
         "\tPublished\t13\tok\n"},
        {{"verify", "report.nvk"},
         "report.nvk",
         "UPDATE Entry SET Content = randomblob(40000)",
         "report.nvk: every entry verified\n"},
        {{"audit", "audit.log", "--verify"},
         "audit.log",
         "UPDATE Log SET EventDetail = randomblob(40000)",
         "audit.log: no findings\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        ASSERT_TRUE(test::KillInsideTransaction(WidePath(c.file), kDatabaseKey, c.change));
        const fs::path journal = Path(std::string(c.file) + "-journal");
        ASSERT_TRUE(fs::exists(journal));
        Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
        EXPECT_FALSE(fs::exists(journal));
    }
    EXPECT_EQ(Run({"load", "report.nvk", "--published"}).out, "first version");
}

TEST_F(CliTest, AuditVerificationWhileEventsAreLogged) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    const std::wstring log = WidePath("audit.log");
    // Some thousands of events, so that each check reads for a while: events
    // copied with their digests, which do not cover the id, still verify.
    for (int doubling = 0; doubling < 10; ++doubling) {
        test::Execute(log, kDatabaseKey,
                      "INSERT INTO Log (Created, Name, EventType, EventDetail, DigitalSignature) "
                      "SELECT Created, Name, EventType, EventDetail, DigitalSignature FROM Log");
    }
    const pid_t logger = ::fork();
    ASSERT_GE(logger, 0);
    if (logger == 0) {
        int status = 0;
        try {
            Initialize(L"hij", log);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end) {
                LogEvent(L"Logged while the log is checked", 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    std::size_t checks = 0;
    int status = 0;
    while (::waitpid(logger, &status, WNOHANG) == 0 || checks < 3) {
        Outcome audit = Run({"audit", "audit.log", "--verify"});
        // Findings come after the thousands of events listed.
        const std::string end =
            audit.out.substr(audit.out.size() - std::min<std::size_t>(audit.out.size(), 200));
        EXPECT_EQ(audit.status, 0) << end << audit.err;
        EXPECT_NE(end.find("audit.log: no findings\n"), std::string::npos) << end;
        ++checks;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CliTest, ApplicationKeyPartFromAFile) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    // One line end is dropped, as an editor leaves it; what is left is the
    // key, which must be "hij" to open the record file.
    const std::pair<const char*, bool> cases[] = {
        {"hij", true},    {"hij\n", true},    {"hij\r\n", true},
        {"hij\r", false}, {"hij\n\n", false}, {"hij\r\n\r\n", false},
    };
    for (const auto& [content, opens] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(content)));
        KeyFile("app.key", content, fs::perms::owner_read | fs::perms::owner_write);
        Outcome owner = Run({"owner", "report.nvk", "--app-key-file", "app.key"}, "", {});
        EXPECT_EQ(owner.status, opens ? 0 : 1) << owner.err;
        EXPECT_EQ(owner.out, opens ? platform::ToUtf8(UserProxy().UserName) + "\n" : "");
    }
}

TEST_F(CliTest, KeySettingsAreRefused) {
    using fs::perms;
    const perms ownerOnly = perms::owner_read | perms::owner_write;
    KeyFile("good.key", "hij\n", ownerOnly);
    KeyFile("group.key", "hij\n", ownerOnly | perms::group_read);
    KeyFile("others.key", "hij\n", ownerOnly | perms::others_write);
    fs::create_symlink("good.key", Path("link.key"));
    ASSERT_EQ(::mkfifo(Path("fifo.key").c_str(), 0600), 0);
    KeyFile("empty.key", "", ownerOnly);
    KeyFile("line.key", "\n", ownerOnly);
    KeyFile("latin1.key", "k\xe9y\n", ownerOnly);
    const std::string prefix = "NORVAK_KEY_PREFIX is not 7 lower-case letters";
    const std::string others = " may be read or written by others than its owner";
    struct Case {
        std::vector<std::string> environment;
        const char* keyFile;  // nullptr: the key part comes from the environment
        std::string says;
    };
    const Case cases[] = {
        {{"NORVAK_KEY_PREFIX=", kAppKey}, nullptr, prefix},
        {{"NORVAK_KEY_PREFIX=abc", kAppKey}, nullptr, prefix},
        {{"NORVAK_KEY_PREFIX=ABCDEFG", kAppKey}, nullptr, prefix},
        {{"NORVAK_KEY_PREFIX=abcdefgh", kAppKey}, nullptr, prefix},
        {{"NORVAK_KEY_PREFIX=abc1efg", kAppKey}, nullptr, prefix},
        {{"NORVAK_KEY_PREFIX=abc1efg"}, "good.key", prefix},
        {{"NORVAK_APP_KEY="}, nullptr, "NORVAK_APP_KEY is empty"},
        // Two different keys that would both read as "k\uFFFDy".
        {{"NORVAK_APP_KEY=k\xe9y"}, nullptr, "NORVAK_APP_KEY is not valid UTF-8"},
        {{"NORVAK_APP_KEY=k\xffy"}, nullptr, "NORVAK_APP_KEY is not valid UTF-8"},
        {{}, "group.key", "--app-key-file group.key" + others + " (mode 0640)"},
        {{}, "others.key", "--app-key-file others.key" + others + " (mode 0602)"},
        {{}, "link.key", "--app-key-file link.key is a symbolic link"},
        {{}, "fifo.key", "--app-key-file fifo.key is not a regular file"},
        {{}, "empty.key", "--app-key-file empty.key is empty"},
        {{}, "line.key", "--app-key-file line.key is empty"},
        {{}, "latin1.key", "--app-key-file latin1.key is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> arguments = {"create", "new.nvk", "--audit-log", "audit.log"};
        if (c.keyFile != nullptr) {
            arguments.insert(arguments.end(), {"--app-key-file", c.keyFile});
        }
        Outcome outcome = Run(arguments, "", c.environment);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.rfind("norvak: " + c.says, 0), 0u) << outcome.err;
        EXPECT_FALSE(fs::exists(Path("new.nvk")));
        EXPECT_FALSE(fs::exists(Path("audit.log")));
    }
    // The same command with settings it takes makes both files.
    EXPECT_EQ(
        Run({"create", "new.nvk", "--audit-log", "audit.log", "--app-key-file", "good.key"}, "", {})
            .status,
        0);
    EXPECT_TRUE(fs::exists(Path("new.nvk")));
}

TEST_F(CliTest, AnchorsKeptOutsideTheFiles) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    fs::copy_file(Path("audit.log"), Path("old.log"));
    fs::copy_file(Path("report.nvk"), Path("old.nvk"));
    ASSERT_EQ(Write({"save", "report.nvk"}, "second version").status, 0);
    ASSERT_EQ(Write({"publish", "report.nvk"}).status, 0);
    Outcome taken = Run({"audit", "audit.log", "--anchor", "log.anchor"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(Text(Path("log.anchor")).rfind("norvak-anchor 1\nkind audit-log\nlast-id 9\n", 0), 0u)
        << Text(Path("log.anchor"));
    taken = Run({"history", "report.nvk", "--anchor", "record.anchor"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(Text(Path("record.anchor")).rfind("norvak-anchor 1\nkind record\nlast-id 2\n", 0), 0u)
        << Text(Path("record.anchor"));
    // Files that grew after their anchor still extend it.
    ASSERT_EQ(Write({"save", "report.nvk"}, "third").status, 0);
    test::WriteBytes(Path("junk.anchor"), {'h', 'i', '\n'});
    fs::create_symlink("elsewhere", Path("link.anchor"));

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string shown;  // on stdout for 0 and 3, else on stderr
    };
    const Case cases[] = {
        {{"audit", "audit.log", "--verify", "--anchor", "log.anchor"},
         0,
         "\naudit.log: extends the anchor log.anchor (up to id 9, taken "},
        {{"audit", "--verify", "--json", "--anchor", "log.anchor"},
         0,
         R"(,"anchor":{"file":"log.anchor",)"},
        {{"audit", "old.log", "--verify", "--anchor", "log.anchor"},
         3,
         "): rolled back or truncated: the last id is now 6, the anchor covers up to 9\n"
         "old.log: 1 finding\n"},
        {{"audit", "old.log", "--verify", "--json", "--anchor", "log.anchor"},
         3,
         R"("last_id":9,"last_id_now":6,"extends":false,)"},
        {{"audit", "audit.log", "--verify", "--anchor", "record.anchor"},
         1,
         "record.anchor holds the anchor of a record file, not of an audit log"},
        {{"audit", "--verify", "--anchor", "junk.anchor"},
         1,
         "junk.anchor does not hold an anchor"},
        {{"audit", "--verify", "--anchor", "none.anchor"}, 66, "none.anchor: no such file"},
        {{"history", "report.nvk", "--anchor", "report.nvk"}, 2, "report.nvk is report.nvk itself"},
        {{"verify", "report.nvk", "--anchor", "record.anchor"},
         0,
         "report.nvk: every entry verified\n"
         "report.nvk: extends the anchor record.anchor (up to id 2, taken "},
        {{"verify", "old.nvk", "--anchor", "record.anchor"},
         3,
         "): rolled back or truncated: the last id is now 1, the anchor covers up to 2\n"},
        {{"verify", "old.nvk", "--json", "--anchor", "record.anchor"},
         3,
         R"("last_id":2,"last_id_now":1,"extends":false,)"},
        {{"verify", "report.nvk", "--anchor", "log.anchor"},
         1,
         "log.anchor holds the anchor of an audit log, not of a record file"},
        {{"verify", "report.nvk", "old.nvk", "--anchor", "record.anchor"},
         2,
         "--anchor checks one record file"},
        {{"audit", "--anchor", "audit.log"}, 2, "audit.log is the audit log audit.log"},
        {{"history", "report.nvk", "--anchor", "link.anchor"}, 1, "cannot open link.anchor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments.back());
        const auto before = Snapshot();
        Outcome outcome = Run(c.arguments, "", {kAppKey, "NORVAK_AUDIT_LOG=audit.log"});
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        const std::string& shown = c.status == 0 || c.status == 3 ? outcome.out : outcome.err;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        EXPECT_EQ(Snapshot(), before);
    }
}

}  // namespace
}  // namespace Norvak
