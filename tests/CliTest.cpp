// Runs the norvak command-line tool as a separate process on a temporary
// folder, the way keepers and auditors of record files use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/UserProxy.h>
#include <norvak/Version.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Text.h"
#include "support/Records.h"
#include "support/SshTools.h"
#include "support/TestSupport.h"

// The environment of the test process, copied into the tool's environment by Run.
extern char** environ;

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// The key prefix the tests run with, followed by the application key part.
const std::wstring kDatabaseKey = L"abcdefghij";
// Run passes this setting unless a case replaces it. "hij" is the part of kDatabaseKey after the
// prefix, so the tool and the test's own direct reads open the same files.
const std::string kAppKey = "NORVAK_APP_KEY=hij";

// status is the tool's exit code, or 128 plus the signal number when a signal ended it.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The file's bytes, unchanged, as a string. No character conversion is done.
std::string Text(const fs::path& path) {
    const std::vector<unsigned char> bytes = test::ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every column of every entry, to compare two record files entry by entry.
using EntryRow = std::tuple<std::int64_t, int, std::optional<std::vector<unsigned char>>,
                            std::optional<std::vector<unsigned char>>, std::wstring, std::wstring,
                            std::wstring, std::wstring, std::vector<unsigned char>>;

// ReadEntries opens the file under kDatabaseKey, so only files under the database key can be
// compared. The tuples compare column by column in declaration order.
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
        // The three stream files are kept in io_, a folder apart, so Snapshot of folder_ never
        // sees them.
        const fs::path in = io_.path() / "in", out = io_.path() / "out", err = io_.path() / "err";
        test::WriteBytes(in, std::vector<unsigned char>(input.begin(), input.end()));

        std::vector<std::string> variables;
        // For "HOME=/x", name is "HOME=", '=' included, so "HOME" cannot match a longer name such
        // as "HOMEDIR=". A variable that `environment` also sets is left out here, so the tool
        // sees only the value the case gives.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            const std::string name = text.substr(0, text.find('=') + 1);
            if (name != "NORVAK_APP_KEY=" && name != "NORVAK_AUDIT_LOG=" &&
                std::none_of(environment.begin(), environment.end(),
                             [&](const std::string& set) { return set.rfind(name, 0) == 0; })) {
                variables.push_back(text);
            }
        }
        // The case's settings go last, after the copied variables.
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            // The pointers stay valid because `variables` is not resized after this loop.
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        // NORVAK_CLI is both the program execve runs and the tool's argv[0].
        std::vector<std::string> words = {NORVAK_CLI};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        // Everything after fork in the child works only on the child's descriptors, limits and
        // working folder, so the test process keeps its own.
        pid_t child = ::fork();
        if (child == 0) {
            // The stream files are opened in the child, so the parent's descriptors stay as they
            // were.
            const int streams[3] = {::open(in.c_str(), O_RDONLY),
                                    ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                                    ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
            for (int fd = 0; fd < 3; ++fd) {
                // Each file is moved onto descriptor 0, 1 or 2. Exit code 125 marks a failure to
                // set up the streams rather than anything the tool did.
                if (streams[fd] < 0 || ::dup2(streams[fd], fd) < 0) {
                    ::_exit(125);
                }
            }
            // The alarm survives execve, so a tool that hangs is killed by SIGALRM, which comes
            // back as status 142.
            constexpr unsigned kLongestRunSeconds = 60;
            ::alarm(kLongestRunSeconds);
            // RLIMIT_AS is set only in the child, before execve, so the limit binds the tool
            // alone.
            if (memoryLimit_ != 0) {
                const rlimit limit{memoryLimit_, memoryLimit_};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            // Relative names in the arguments and settings are resolved against folder_. Exit code
            // 126 marks a failed chdir or execve.
            if (::chdir(folder_.path().c_str()) == 0) {
                ::execve(NORVAK_CLI, argv.data(), envp.data());
            }
            ::_exit(126);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // WEXITSTATUS when the tool exited; otherwise 128 plus the signal, the same form a shell
        // uses.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Text(out),
                Text(err)};
    }

    // Runs a command that writes, with the folder's audit log.
    Outcome Write(std::vector<std::string> arguments, const std::string& input = "") const {
        // The relative name resolves inside folder_, since Run starts the tool there.
        arguments.insert(arguments.end(), {"--audit-log", "audit.log"});
        return Run(arguments, input);
    }

    // A record file with one published version and a working copy.
    void MakeRecord(const std::string& name) const {
        // Afterwards the file holds entry 1, published with "first version", and entry 2, a blank
        // working copy. The ASSERTs stop only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(Write({"create", name}).status, 0);
        ASSERT_EQ(Write({"save", name}, "first version").status, 0);
        ASSERT_EQ(Write({"publish", name}).status, 0);
    }

    // A key file holding `bytes`, with permission bits `mode`.
    void KeyFile(const std::string& name, const std::string& bytes, fs::perms mode) const {
        // fs::permissions replaces the mode that the umask gave, so the key file has exactly
        // `mode`.
        test::WriteBytes(Path(name), std::vector<unsigned char>(bytes.begin(), bytes.end()));
        fs::permissions(Path(name), mode);
    }

    fs::path Path(const std::string& name) const { return folder_.path() / name; }
    std::wstring WidePath(const std::string& name) const { return folder_.File(name); }
    // The path events name the file `name` by: the tool gives the library
    // canonical paths.
    std::string Logged(const std::string& name) const {
        // weakly_canonical resolves links in the temporary folder's own path, matching the
        // canonical paths that the tool gives the library and that the events record.
        return (fs::weakly_canonical(folder_.path()) / name).string();
    }

    // Every file in the folder with its bytes.
    std::map<std::string, std::vector<unsigned char>> Snapshot() const {
        // A test compares two snapshots to show a command changed no file in folder_: none was
        // made, removed or altered, the audit log included.
        return test::Snapshot(folder_.path());
    }

    test::TempFolder folder_;
    test::TempFolder io_;
    // The address space the tool may take, in bytes; 0 for no limit.
    rlim_t memoryLimit_ = 0;
};

// The library is used only through the tool here, from creation to import, and the session checks
// both what it prints and which files change.
TEST_F(CliTest, SessionOfCommands) {
    EXPECT_EQ(Write({"create", "report.nvk"}).status, 0);
    EXPECT_EQ(Write({"save", "report.nvk"}, "first version").status, 0);
    EXPECT_EQ(Write({"publish", "report.nvk"}).status, 0);
    EXPECT_EQ(Write({"save", "report.nvk", "-", "--action", "Revised"}, "second").status, 0);

    // Reading commands change no file.
    const auto before = Snapshot();
    // Reading commands get no --audit-log, and Snapshot must be the same after them.
    Outcome history = Run({"history", "report.nvk"});
    EXPECT_EQ(history.status, 0) << history.err;
    const std::string user = platform::ToUtf8(UserProxy().UserName);
    EXPECT_EQ(history.out.substr(0, history.out.find('\n')),
              "id\tpublished\tcreated\tmodified\tname\taction\tsize\tdigests");
    EXPECT_NE(history.out.find("\n1\tyes\t"), std::string::npos);
    // Entry 1 is published with size 13, the length of "first version". The line of entry 2
    // follows it.
    EXPECT_NE(history.out.find("\t" + user + "\tPublished\t13\tok\n2\tno\t"), std::string::npos);
    // The working copy saved with --action shows that action and size 6, the length of "second".
    EXPECT_NE(history.out.find("\t" + user + "\tRevised\t6\tok\n"), std::string::npos);

    Outcome verify = Run({"verify", "report.nvk"});
    EXPECT_EQ(verify.status, 0) << verify.err;
    EXPECT_EQ(verify.out, "entry 1: ok\nentry 2: ok\nreport.nvk: every entry verified\n");
    EXPECT_EQ(Run({"load", "report.nvk", "--published"}).out, "first version");
    EXPECT_EQ(Run({"owner", "report.nvk"}).out, user + "\n");
    Outcome audit = Run({"audit", "audit.log", "--verify"});
    EXPECT_EQ(audit.status, 0) << audit.err;
    // The event names the record by its canonical path, as Logged gives it.
    EXPECT_NE(audit.out.find("\tUpdated unplublished record in: " + Logged("report.nvk") + "\n"),
              std::string::npos);
    EXPECT_NE(audit.out.find("audit.log: no findings\n"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);

    // The export holds both the working copy and the published version, as the two loads from
    // copy.nvk show.
    EXPECT_EQ(Write({"export", "report.nvk", "report.exp"}).status, 0);
    EXPECT_EQ(Write({"create", "copy.nvk"}).status, 0);
    Outcome import = Write({"import", "copy.nvk", "report.exp"});
    EXPECT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(Run({"load", "copy.nvk", "-o", "out.bin"}).status, 0);
    // A load without an option gives the working copy, "second".
    EXPECT_EQ(Text(Path("out.bin")), "second");
    EXPECT_EQ(Run({"load", "copy.nvk", "--published"}).out, "first version");
    EXPECT_EQ(Run({"verify", "copy.nvk"}).status, 0);
}

TEST_F(CliTest, CopyAndForcedCreateWriteWhatTheySay) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    ASSERT_EQ(Write({"save", "report.nvk"}, "second").status, 0);
    // The owner is changed directly in the database, so the source's owner differs from the
    // running user's.
    test::Execute(WidePath("report.nvk"), kDatabaseKey, "UPDATE Owner SET val = 'someone else'");

    // The copy holds the same entries, verifies and belongs to the user.
    Outcome copy = Write({"copy", "report.nvk", "copy.nvk"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    // The entries are copied column for column, but the owner is not: the copy belongs to the user
    // who ran the tool, and the source keeps its altered owner.
    EXPECT_EQ(Rows(WidePath("copy.nvk")), Rows(WidePath("report.nvk")));
    EXPECT_EQ(Rows(WidePath("copy.nvk")).size(), 2u);
    EXPECT_EQ(Run({"verify", "copy.nvk"}).status, 0);
    EXPECT_EQ(Run({"owner", "copy.nvk"}).out, platform::ToUtf8(UserProxy().UserName) + "\n");
    EXPECT_EQ(Run({"owner", "report.nvk"}).out, "someone else\n");

    // Without --force an existing file stays; with it, the old content is
    // gone and a blank working copy starts the file.
    const auto before = test::ReadBytes(Path("report.nvk"));
    // Status 1 without --force, and the file's bytes stay the same.
    Outcome kept = Write({"create", "report.nvk"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(test::ReadBytes(Path("report.nvk")), before);
    Outcome replaced = Write({"create", "report.nvk", "--force"});
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    // After --force only one entry is left: unpublished, with no content. So load --published
    // fails with 1 while verify still passes.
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
    // Read-only key file holding "xyz". The newline is dropped, so the key part is "xyz", which
    // opens none of the files.
    KeyFile("wrong.key", "xyz\n", fs::perms::owner_read);
    // 4096 bytes that no key opens as a database.
    test::WriteBytes(Path("junk.nvk"), std::vector<unsigned char>(4096, 'j'));
    ASSERT_EQ(Write({"create", "blank.nvk"}).status, 0);
    // link.nvk and dangling.lnk are links, one to a real record and one to a missing file. The
    // import and copy cases show that writing through a link fails.
    fs::create_symlink("report.nvk", Path("link.nvk"));
    fs::create_symlink("nowhere.nvk", Path("dangling.lnk"));
    struct Case {
        std::vector<std::string> arguments;
        // Writing commands get the folder's audit log. Reading commands run without one.
        bool writes;  // run with the folder's audit log
        const char* says;
    };
    const Case cases[] = {
        {{"verify", "report.nvk", "--app-key-file", "wrong.key"}, false, "a wrong key"},
        {{"history", "report.nvk", "--app-key-file", "wrong.key"}, false, "a wrong key"},
        {{"load", "report.nvk", "-o", "new.bin", "--app-key-file", "wrong.key"},
         false,
         "NorvakProxy:"},
        {{"owner", "report.nvk", "--app-key-file", "wrong.key"},
         false,
         "NorvakProxy:1415 (read the owner: "},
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
    // A single snapshot is taken before every case, so no failed case may leave any trace, not
    // even an event in the audit log.
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        Outcome outcome = c.writes ? Write(c.arguments) : Run(c.arguments);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        // Every message starts with "norvak: ", and `says` may appear anywhere after it.
        EXPECT_EQ(outcome.err.rfind("norvak: ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        // Nothing written: no output file made, no file changed.
        EXPECT_TRUE(Snapshot() == before);
    }
    // A step the system refused says why, beside what the step does.
    Outcome refused = Write({"export", "report.nvk", "missing/new.exp"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "norvak: cannot export report.nvk to missing/new.exp: NorvakProxy:1100 (" +
                  std::string(DescribeCode(1100)) + ": No such file or directory)\n");
}

// One column changed behind the tool's back fails one digest. verify and history then exit with
// status 3, while load refuses only content whose own digest fails.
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
        // The field case alters entry 1's Action, and the content case alters entry 2's Content.
        // Each leaves the other entry intact, hence "1 of 2".
        test::Execute(WidePath(file), kDatabaseKey, c.change);

        Outcome verify = Run({"verify", file});
        EXPECT_EQ(verify.status, 3);
        EXPECT_EQ(verify.out, c.verdict + file + ": 1 of 2 entries failed\n");
        Outcome history = Run({"history", file});
        EXPECT_EQ(history.status, 3);
        EXPECT_NE(history.out.find("\tFAILED\n"), std::string::npos);
        // load with no option reads entry 2, the working copy, so only the case that altered entry
        // 2's content is refused with 3.
        Outcome load = Run({"load", file});
        EXPECT_EQ(load.status, c.loadStatus) << load.err;
    }
}

// audit --verify reports a gap in the ids, a failed digest, and rows missing after the last row,
// each with status 3. It also leaves the log's bytes alone.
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
        // Event types that read as 1 through a conversion but were never
        // signed as stored.
        {"type beyond 32 bits", "UPDATE Log SET EventType = 4294967297 WHERE id = 2", 3,
         "\nrow 2: digest does not match\n"},
        {"type as a real", "UPDATE Log SET EventType = 1.5 WHERE id = 2", 3,
         "\nrow 2: digest does not match\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the untouched log, so the changes never add up.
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

// Each record file, in a folder and with an audit log of its own, made by
// the tool and changed behind its back, cross-checked by audit --verify
// --records.
TEST_F(CliTest, AuditCrossChecksRecordFiles) {
    // The key that the seal cases sign with, made by the system's ssh-keygen through the helper.
    ASSERT_TRUE(test::MakeSshKey(Path("key"), "-t ed25519 -N ''"));
    struct Case {
        const char* name;
        const char* file;
        // Given the tool with the case's log, and the case's folder.
        std::function<void(const std::function<int(std::vector<std::string>)>&, const fs::path&)>
            change;
        int status;
        const char* shows;
    };
    // The case with no change: the audit must find the log and the folder in agreement.
    const auto none = [](const auto&, const fs::path&) {};
    const Case cases[] = {
        {"untouched", "r.nvk", none, 0, "cross-checked: 1 record file\n"},
        {"rolled back", "r.nvk",
         [](const auto& tool, const fs::path& dir) {
             // The older copy is kept beside the folder, not in it, so the records walk does not
             // list it. After a logged save and publish it is renamed back over the file, which
             // leaves the log expecting 2 published versions while the file holds 1.
             fs::copy_file(dir / "r.nvk", dir.string() + ".old");
             ASSERT_EQ(tool({"save", (dir / "r.nvk").string()}), 0);
             ASSERT_EQ(tool({"publish", (dir / "r.nvk").string()}), 0);
             fs::rename(dir.string() + ".old", dir / "r.nvk");
         },
         3, "r.nvk: rollback: the log expects 2 published versions, the file holds 1\n"},
        {"deleted", "r.nvk", [](const auto&, const fs::path& dir) { fs::remove(dir / "r.nvk"); }, 3,
         "r.nvk: missing: the log names it, with 1 published version, and no file is there\n"},
        {"copy elsewhere", "r.nvk",
         [](const auto& tool, const fs::path& dir) {
             // The copy is logged as a copy, yet no creation or import event names its path, so
             // the audit cannot decide its history. That is not a finding, and the status stays 0.
             ASSERT_EQ(tool({"copy", (dir / "r.nvk").string(), (dir / "c.nvk").string()}), 0);
         },
         0, "c.nvk: undecidable: no event created or imported this path"},
        {"separator in path", "a to b.nvk", none, 0,
         "a to b.nvk: undecidable: its path holds ' to '"},
        {"sealed", "r.nvk",
         [](const auto& tool, const fs::path& dir) {
             // A seal added through the tool is logged with its event, so the cross-check still
             // passes.
             ASSERT_EQ(tool({"seal", "add", (dir / "r.nvk").string(), "--meaning", "approved",
                             "--reason", "fine", "--key", "key", "--as", "alice"}),
                       0);
         },
         0, "cross-checked: 1 record file\n"},
        {"seal without event", "r.nvk",
         [this](const auto& tool, const fs::path& dir) {
             ASSERT_EQ(tool({"seal", "add", (dir / "r.nvk").string(), "--meaning", "approved",
                             "--reason", "fine", "--key", "key", "--as", "alice"}),
                       0);
             // Removing the seal events from caseN.log leaves the seal in the file with no event
             // behind it.
             test::Execute(WidePath(dir.filename().string() + ".log"), kDatabaseKey,
                           "DELETE FROM Log WHERE EventDetail LIKE 'Sealed version %'");
         },
         3, "r.nvk: seals-disagree: seals and their events differ for 1 version\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // case1, case2 and so on, in table order. The log sits beside the folder, not in it.
        const std::string name = "case" + std::to_string(++index);
        const fs::path dir = Path(name);
        fs::create_directory(dir);
        // Every call of the tool logs to this case's log and reads "content" from standard input.
        const auto tool = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.end(), {"--audit-log", name + ".log"});
            return Run(arguments, "content").status;
        };
        const std::string file = (dir / c.file).string();
        // --new-audit-log starts the case's log with no warning. create, save and publish then
        // give one published version.
        ASSERT_EQ(tool({"create", file, "--new-audit-log"}), 0);
        ASSERT_EQ(tool({"save", file}), 0);
        ASSERT_EQ(tool({"publish", file}), 0);
        c.change(tool, dir);
        const Outcome audit = Run({"audit", name + ".log", "--verify", "--records", name});
        EXPECT_EQ(audit.status, c.status) << audit.out << audit.err;
        EXPECT_NE(audit.out.find(c.shows), std::string::npos) << audit.out;
    }
    // --records without --verify is a usage error, status 2.
    EXPECT_EQ(Run({"audit", "case1.log", "--records", "case1"}).status, 2);
}

TEST_F(CliTest, JsonForScripts) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    // The action ends in a right-to-left override, which would turn the
    // rest of a terminal line around.
    ASSERT_EQ(
        Write({"save", "report.nvk", "--action", "Said \"hi\"\n\tbye\u202e"}, "second").status, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string shows;
    };
    const Case cases[] = {
        {{"history", "report.nvk", "--json"},
         R"({"file":"report.nvk","entries":[{"id":1,"published":true,"created":")"},
        {{"history", "report.nvk", "--json"},
         R"("action":"Said \"hi\"\n\tbye)"
         "\u202e"
         R"(","size":6,"verified":true}]})"},
        {{"verify", "report.nvk", "--id", "2", "--json"},
         R"({"file":"report.nvk","entries":[{"id":2,"content_matches":true,"fields_match":true}],"passed":true})"},
        {{"audit", "--verify", "--json"},
         R"("type":1,"detail":"Published record in: )" + Logged("report.nvk") +
             R"(","digest_matches":true},)"},
        {{"audit", "--verify", "--json"}, R"("missing":[],"passed":true})"},
        // Text output shows control characters and characters that
        // reorder text escaped.
        {{"history", "report.nvk"}, "\tSaid \"hi\"\\x0A\\x09bye\\u202E\t6\tok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // With NORVAK_AUDIT_LOG set, "audit" without a file operand reads that log.
        Outcome outcome = Run(c.arguments, "", {kAppKey, "NORVAK_AUDIT_LOG=audit.log"});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(c.shows), std::string::npos) << outcome.out;
    }
}

TEST_F(CliTest, HelpOfTheToolAndEveryCommand) {
    const char* commands[] = {"create", "save", "load",  "publish", "verify", "history", "export",
                              "import", "copy", "owner", "audit",   "diff",   "info"};
    Outcome tool = Run({"--help"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_NE(tool.out.find("\nSettings:\n"), std::string::npos);
    EXPECT_NE(tool.out.find("\nExit status:\n"), std::string::npos);
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        EXPECT_NE(tool.out.find(std::string("\n  ") + command + " "), std::string::npos);
        // Run with an empty environment: help needs no key part and no audit log.
        Outcome help = Run({command, "--help"}, "", {});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: norvak ") + command + " ", 0), 0u);
        // The settings and exit statuses are told once, in the tool's help.
        EXPECT_TRUE(help.out.ends_with("\nSettings and exit statuses: see 'norvak --help'.\n"));
        EXPECT_EQ(help.err, "");
    }
    Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "norvak " NORVAK_VERSION_STRING "\n");
}

// Work of several MiB shows its progress only on a terminal: with standard
// error a file, the commands that move content in pieces print nothing there.
TEST_F(CliTest, NoProgressWhenStandardErrorIsNoTerminal) {
    // 6 MiB, filled with a pattern that changes with the position, so the round trip below checks
    // every piece moved in place.
    std::vector<unsigned char> large(6 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<unsigned char>(i * 7 + (i >> 16));
    }
    test::WriteBytes(Path("large.bin"), large);
    const std::pair<std::vector<std::string>, bool> commands[] = {
        {{"create", "big.nvk", "--new-audit-log"}, true},
        {{"save", "big.nvk", "large.bin"}, true},
        {{"publish", "big.nvk"}, true},
        {{"export", "big.nvk", "big.exp"}, true},
        {{"import", "big.nvk", "big.exp"}, true},
        {{"import", "big.nvk", "large.bin"}, true},
        {{"verify", "big.nvk"}, false},
        {{"load", "big.nvk", "-o", "out.bin"}, false},
    };
    // Each command must succeed and leave standard error empty, since there it is a file and not a
    // terminal.
    for (const auto& [arguments, writes] : commands) {
        const Outcome outcome = writes ? Write(arguments) : Run(arguments);
        EXPECT_EQ(outcome.status, 0) << arguments[0] << ": " << outcome.err;
        EXPECT_EQ(outcome.err, "") << arguments[0];
    }
    // The content comes back unchanged after save, publish, export and two imports.
    EXPECT_EQ(test::ReadBytes(Path("out.bin")), large);
}

TEST_F(CliTest, RefusedCommandsChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    KeyFile("wrong.key", "xyz\n", fs::perms::owner_read);
    // Other names for the record file and the audit log, and a second log.
    fs::create_hard_link(Path("report.nvk"), Path("same.nvk"));
    fs::create_symlink("audit.log", Path("log.lnk"));
    // other.log is a second, separate log, used as the log of one case and as an output of
    // another.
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
    // new.log does not exist. Since the snapshot must not change, a refused command may not even
    // start the audit log.
    const std::vector<std::string> usual = {kAppKey, "NORVAK_AUDIT_LOG=new.log"};
    // The cases that check outputs against the current log use the folder's own audit.log.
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
        {{"verify", "report.nvk", "report.nvk", "--id", "1"}, usual, 2, "--id checks one FILE"},
        {{"verify", "report.nvk", "--jobs", "0"}, usual, 2, "--jobs needs a whole number"},
        {{"diff", "report.nvk", "1"}, usual, 2, "missing operand: FILE A B"},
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
        {{"load", "report.nvk", "-o", "out.lnk"},
         logged,
         1,
         "cannot load report.nvk: NorvakProxy:750"},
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
        // Every case, whatever its status, must leave every file in the folder byte for byte the
        // same.
        EXPECT_EQ(Snapshot(), before);
    }
}

// A name that is not UTF-8 would be read with U+FFFD in place of its bytes
// and name another file. Every command refuses one, wherever it stands on
// the command line or in a setting, with exit 2 and the name escaped, and
// touches nothing: no file made, no event logged. The file it would have
// become is there, and so is the file itself.
TEST_F(CliTest, NamesThatAreNotUtf8AreRefused) {
    // 0xff never occurs in UTF-8, so the name is not valid UTF-8.
    const std::string bad = "doc\xff.nvk";
    // A record named with U+FFFD in place of the bad byte: the file a lossy reading of the bad
    // name would reach. It must stay unchanged.
    ASSERT_NO_FATAL_FAILURE(MakeRecord("doc\xef\xbf\xbd.nvk"));
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    // The file with the bad name exists too, so a refusal cannot be due to a missing file.
    fs::copy_file(Path("report.nvk"), Path(bad));
    struct Case {
        std::vector<std::string> arguments;
        // By default a case runs with the folder's log and expects the bad file name, escaped as
        // \xFF, in the message.
        std::string environment = "NORVAK_AUDIT_LOG=audit.log";
        std::string says = "'doc\\xFF.nvk' is not UTF-8";
    };
    const Case cases[] = {
        {{"create", bad}},
        {{"create", "new.nvk", "--audit-log", bad}},
        {{"save", bad}},
        {{"save", "report.nvk", bad}},
        {{"save", "report.nvk", "--action", "Mod\xff"}, {}, "'Mod\\xFF' is not UTF-8"},
        {{"load", bad}},
        {{"load", "report.nvk", "-o", bad}},
        {{"load", "report.nvk", "--app-key-file", bad}},
        {{"publish", bad}},
        {{"verify", bad}},
        {{"verify", "report.nvk", bad}},
        {{"verify", "report.nvk", "--anchor", bad}},
        {{"history", bad}},
        {{"history", "report.nvk", "--anchor", bad}},
        {{"export", bad, "new.exp"}},
        {{"export", "report.nvk", bad}},
        {{"import", bad, "report.nvk"}},
        {{"import", "report.nvk", bad}},
        {{"copy", bad, "new.nvk"}},
        {{"copy", "report.nvk", bad}},
        {{"owner", bad}},
        {{"audit", bad}},
        {{"audit", "--audit-log", bad}},
        {{"audit", "audit.log", "--anchor", bad}},
        {{"diff", bad, "1", "2"}},
        {{"info", bad}},
        {{"report", bad, "--html", "new.html"}},
        {{"report", "report.nvk", "--html", bad}},
        {{"publish", "report.nvk"},
         "NORVAK_AUDIT_LOG=" + bad,
         "NORVAK_AUDIT_LOG 'doc\\xFF.nvk' is not UTF-8"},
        {{"verify", "report.nvk"},
         "NORVAK_AUDIT_LOG=" + bad,
         "NORVAK_AUDIT_LOG 'doc\\xFF.nvk' is not UTF-8"},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Each case's environment adds its own setting to the key part, so a bad name can come
        // through NORVAK_AUDIT_LOG as well as through an argument.
        const Outcome outcome = Run(c.arguments, "", {kAppKey, c.environment});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.rfind("norvak: " + c.says, 0), 0u) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(Snapshot(), before);
    }
}

// Inside a folder, a file whose name is not UTF-8 is one unreadable file,
// never the file its name would read as with U+FFFD, which is checked on
// its own.
TEST_F(CliTest, FolderWalksListNamesThatAreNotUtf8AsUnreadable) {
    // The name with U+FFFD, which is valid UTF-8 and is checked as a record of its own.
    const std::string good = "d/doc\xef\xbf\xbd.nvk";
    fs::create_directory(Path("d"));
    ASSERT_NO_FATAL_FAILURE(MakeRecord(good));
    // 4096 bytes of junk under the bad name, in the same folder.
    test::WriteBytes(Path("d/doc\xff.nvk"), std::vector<unsigned char>(4096, 'j'));

    const Outcome verify = Run({"verify", "-r", "d"});
    EXPECT_EQ(verify.status, 3);
    // The bad name is listed escaped and counted as unreadable, next to the good name's "ok", with
    // status 3.
    EXPECT_EQ(verify.out, good +
                              ": ok\n"
                              "d/doc\\xFF.nvk: unreadable (a name that is not UTF-8)\n"
                              "2 files: 1 ok, 0 with findings, 1 unreadable\n");
    // JSON and CSV keep exact values; no exact text exists for this name.
    const nlohmann::json files =
        nlohmann::json::parse(Run({"verify", "-r", "d", "--json"}).out).at("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("path"), good);
    EXPECT_EQ(files[0].at("status"), "ok");
    EXPECT_EQ(files[1].at("path"), "d/doc\\xFF.nvk");
    EXPECT_EQ(files[1].at("reason"), "a name that is not UTF-8");
    EXPECT_NE(Run({"verify", "-r", "d", "--csv"})
                  .out.find("\r\nd/doc\\xFF.nvk,unreadable,a name that is not UTF-8,"),
              std::string::npos);

    const Outcome report = Run({"report", "d", "--html", "report.html"});
    EXPECT_EQ(report.status, 3) << report.err;
    const std::string html = Text(Path("report.html"));
    EXPECT_NE(html.find(">d/doc\\xFF.nvk<"), std::string::npos);
    EXPECT_NE(html.find(">" + good + "<"), std::string::npos);
    EXPECT_NE(html.find("cannot be read: a name that is not UTF-8"), std::string::npos);
    EXPECT_NE(html.find("2 files: 1 ok, 0 with findings, 1 unreadable"), std::string::npos);
}

// What a record file holds, in a name, an action or content, reaches the
// terminal and the report escaped: no escape sequence can erase the lines
// above and print a verdict of its own, no invisible character can make
// one text pass for another.
TEST_F(CliTest, HiddenCharactersShowEscaped) {
    // raw is what is stored; shown is how the tool must print it.
    struct Case {
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"\x1b[1A\x1b[2K", "\\x1B[1A\\x1B[2K"},  // cursor up, erase the line
        {"\r", "\\x0D"},
        {"\\", "\\\\"},
        {"\u202e", "\\u202E"},
        {"\u00ad", "\\u00AD"},
        {"\u034f", "\\u034F"},
        {"\u115f", "\\u115F"},
        {"\u180e", "\\u180E"},
        {"\u2800", "\\u2800"},
        {"\u3164", "\\u3164"},
        {"\ufe0f", "\\uFE0F"},
        {"\U000e0020", "\\U000E0020"},
        {"\U000e007f", "\\U000E007F"},
    };
    // Each character follows an "x", so every escape is checked with a visible neighbour.
    std::string raw, shown;
    for (const Case& c : cases) {
        raw += "x" + c.raw;
        shown += "x" + c.shown;
    }
    // A file name that holds an escape sequence and U+202E, so the name's own display is checked
    // as well as the content's.
    const std::string name = "n\x1b[2J\u202e.nvk", shownName = "n\\x1B[2J\\u202E.nvk";
    ASSERT_NO_FATAL_FAILURE(MakeRecord(name));
    // The same characters go into the action and into the content of the working copy, which diff
    // prints line by line.
    ASSERT_EQ(Write({"save", name, "--action", raw}, "first version" + raw + "\n").status, 0);

    struct Shown {
        std::vector<std::string> arguments;
        std::string shows;
    };
    const Shown commands[] = {
        {{"diff", name, "1", "2"}, "--- " + shownName + "#1\n"},
        {{"diff", name, "1", "2"}, "\n+first version" + shown + "\n"},
        {{"history", name}, "\t" + shown + "\t"},
        {{"verify", name}, "\n" + shownName + ": every entry verified\n"},
        {{"audit", "audit.log"}, "\tCreated record file: " + Logged(shownName) + "\n"},
    };
    for (const Shown& c : commands) {
        SCOPED_TRACE(c.arguments.front());
        const Outcome outcome = Run(c.arguments);
        // Status 0 or 1: diff exits 1 when the contents differ. The check is about how output is
        // shown, not about the verdict.
        EXPECT_LE(outcome.status, 1) << outcome.err;
        EXPECT_NE(outcome.out.find(c.shows), std::string::npos) << outcome.out;
        for (const Case& hidden : cases) {
            // A backslash is left out of this check: it appears in every escape and in its own
            // escaped form, so the raw character is always in the output.
            if (hidden.raw != "\\") {
                EXPECT_EQ(outcome.out.find(hidden.raw), std::string::npos) << hidden.shown;
            }
        }
    }
    // The HTML report must show the same escaped forms and no raw character.
    ASSERT_EQ(Run({"report", name, "--html", "report.html"}).status, 0);
    const std::string html = Text(Path("report.html"));
    EXPECT_NE(html.find(">" + shown + "<"), std::string::npos);
    EXPECT_NE(html.find(">" + shownName + "<"), std::string::npos);
    for (const Case& hidden : cases) {
        if (hidden.raw != "\\") {
            EXPECT_EQ(html.find(hidden.raw), std::string::npos) << hidden.shown;
        }
    }
}

// A writer killed inside a transaction leaves a journal beside the file. A reading command must
// roll it back, so the file is read as it stood before the change and the journal is removed.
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
        // The change rewrites every entry's content or every event's detail. Had it committed,
        // every digest would fail.
        ASSERT_TRUE(test::KillInsideTransaction(WidePath(c.file), kDatabaseKey, c.change));
        const fs::path journal = Path(std::string(c.file) + "-journal");
        ASSERT_TRUE(fs::exists(journal));
        Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
        EXPECT_FALSE(fs::exists(journal));
    }
    // After the rollback the published content is still the version MakeRecord saved.
    EXPECT_EQ(Run({"load", "report.nvk", "--published"}).out, "first version");
}

// A second process keeps logging events while the tool reads and verifies the same log. Every
// check must see a consistent log with no findings.
TEST_F(CliTest, AuditVerificationWhileEventsAreLogged) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    const std::wstring log = WidePath("audit.log");
    // Some thousands of events, so that each check reads for a while: events
    // copied with their digests, which do not cover the id, still verify.
    for (int doubling = 0; doubling < 10; ++doubling) {
        // Each insert copies every row, doubling the log. Ten doublings of MakeRecord's 6 events
        // give 6 times 1024, or 6144, rows.
        test::Execute(log, kDatabaseKey,
                      "INSERT INTO Log (Created, Name, EventType, EventDetail, DigitalSignature) "
                      "SELECT Created, Name, EventType, EventDetail, DigitalSignature FROM Log");
    }
    const pid_t logger = ::fork();
    ASSERT_GE(logger, 0);
    // The child logs through the library, not the tool. It exits with 1 if any call throws and
    // with 0 otherwise.
    if (logger == 0) {
        int status = 0;
        try {
            // The child initializes again with the same key part and the same log.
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
    // Checks keep running while the logger is alive, and at least three checks run even if it ends
    // first. The WNOHANG wait also stores the logger's exit status once it has ended.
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
        // Run with an empty environment, so the key part comes only from the file.
        Outcome owner = Run({"owner", "report.nvk", "--app-key-file", "app.key"}, "", {});
        EXPECT_EQ(owner.status, opens ? 0 : 1) << owner.err;
        EXPECT_EQ(owner.out, opens ? platform::ToUtf8(UserProxy().UserName) + "\n" : "");
    }
}

// Each bad key setting is refused with status 2 before either the record file or the audit log is
// made.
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
    // The key prefix must be exactly seven lower-case ASCII letters. The cases try it empty, too
    // short, in upper case, too long, and with a digit, and the digit case also tries it next to a
    // key file.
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
        // "create" is used because it would make both files, which lets each refusal show that
        // nothing was made.
        std::vector<std::string> arguments = {"create", "new.nvk", "--audit-log", "audit.log"};
        if (c.keyFile != nullptr) {
            arguments.insert(arguments.end(), {"--app-key-file", c.keyFile});
        }
        Outcome outcome = Run(arguments, "", c.environment);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err.rfind("norvak: " + c.says, 0), 0u) << outcome.err;
        // Neither the record nor the audit log may exist after a refusal.
        EXPECT_FALSE(fs::exists(Path("new.nvk")));
        EXPECT_FALSE(fs::exists(Path("audit.log")));
    }
    // The same command with settings it takes makes both files.
    EXPECT_EQ(
        Run({"create", "new.nvk", "--audit-log", "audit.log", "--app-key-file", "good.key"}, "", {})
            .status,
        0);
    // The same settings with good.key pass, so each refusal above comes from its one bad setting.
    EXPECT_TRUE(fs::exists(Path("new.nvk")));
}

// A journal the library will not roll back is named, with its owner.
TEST_F(CliTest, AJournalOfAnotherUserIsNamedWithItsOwner) {
    // The user id that the test gives the journal. getpwuid below looks up its name, and the
    // message must show that name with this id.
    constexpr uid_t kNobody = 65534;
    // Only root can hand the journal to another user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give the journal to another user";
    }
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    ASSERT_TRUE(test::KillInsideTransaction(WidePath("report.nvk"), kDatabaseKey,
                                            "UPDATE Entry SET Content = randomblob(40000)"));
    // With the journal owned by another user, the library does not roll it back, and every reading
    // command fails and names the owner.
    ASSERT_EQ(::chown(Path("report.nvk-journal").c_str(), kNobody, kNobody), 0);
    // getpwuid returns null when no account has this id, and the expected text then holds "?".
    const passwd* nobody = ::getpwuid(kNobody);
    const std::string says = "the journal report.nvk-journal beside it belongs to user " +
                             std::string(nobody != nullptr ? nobody->pw_name : "?") +
                             " (uid 65534, mode 0600)";
    const auto before = Snapshot();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"verify", "report.nvk"},
          {"history", "report.nvk"},
          {"load", "report.nvk"},
          {"verify", "-r", "report.nvk"}}) {
        SCOPED_TRACE(arguments.front() + " " + arguments[1]);
        Outcome outcome = Run(arguments);
        EXPECT_NE(outcome.status, 0);
        // Where the message appears depends on the command: a verify of a folder reports on
        // stdout, the others on stderr.
        EXPECT_NE((outcome.err + outcome.out).find(says), std::string::npos)
            << outcome.err << outcome.out;
    }
    EXPECT_EQ(Snapshot(), before);
}

// A failure that the system explains names that one cause, not every
// meaning its step code has.
TEST_F(CliTest, FailuresNameTheirOneCause) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    ASSERT_NO_FATAL_FAILURE(MakeRecord("plain.nvk"));
    // report.nvk keeps an unfinished journal for the read-only cases. plain.nvk has none.
    ASSERT_TRUE(test::KillInsideTransaction(WidePath("report.nvk"), kDatabaseKey,
                                            "UPDATE Entry SET Content = randomblob(40000)"));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers reserve far more address space than any limit here.
    {
        SCOPED_TRACE("out of memory");
        test::WriteBytes(Path("big"), std::vector<unsigned char>(64 << 20));
        // An address space limit of 40 MiB, below the size of the 64 MiB input, so saving it runs
        // out of memory.
        memoryLimit_ = rlim_t{40} << 20;
        Outcome outcome = Write({"save", "plain.nvk", "big"});
        // The limit is reset right after this one run, since Run applies memoryLimit_ to every
        // later child.
        memoryLimit_ = 0;
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find("out of memory"), std::string::npos) << outcome.err;
        fs::remove(Path("big"));
    }
#endif
    // The folder, seen again through a read-only mount.
    const fs::path readOnly = io_.path() / "read-only";
    fs::create_directory(readOnly);
    // A bind mount shows folder_ a second time, under io_. The test is skipped where mounting is
    // not allowed.
    if (::mount(folder_.path().c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no read-only mount: " << std::strerror(errno);
    }
    // Detaches the mount when the test ends, on a failed ASSERT as well as at the normal end.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{readOnly};
    // Remounting the bind read-only leaves folder_ itself writable, so the log named in the cases,
    // audit.log in folder_, can still be written.
    ASSERT_EQ(
        ::mount(nullptr, readOnly.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // The journal of report.nvk, seen through the read-only mount, cannot be rolled back there,
    // and the message names it.
    const std::string journal = (readOnly / "report.nvk").string() +
                                "-journal beside it holds a change a writer left unfinished";
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::string record = (readOnly / "report.nvk").string();
    const std::string plain = (readOnly / "plain.nvk").string();
    const Case cases[] = {
        {{"verify", record}, "cannot verify " + record},
        {{"verify", record}, journal},
        {{"history", record}, "cannot read the history of " + record},
        {{"history", record}, journal},
        {{"save", record, "--audit-log", "audit.log"}, "(the file system is read-only)"},
        {{"save", plain, "--audit-log", "audit.log"},
         ": NorvakProxy:600 (the file system is read-only)"},
        {{"publish", plain, "--audit-log", "audit.log"},
         ": NorvakProxy:800 (the file system is read-only)"},
        {{"create", (readOnly / "new.nvk").string(), "--audit-log", "audit.log"},
         "(the file system is read-only)"},
        {{"save", "plain.nvk", "--audit-log", (readOnly / "new.log").string()},
         ": NorvakProxy:100 (the file system is read-only)"},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        Outcome outcome = Run(c.arguments);
        // Every case has a non-empty `says`, so each one expects status 1.
        EXPECT_EQ(outcome.status, c.says.empty() ? 0 : 1) << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    }
    // No write reached folder_ through the mount, and none reached it directly either.
    EXPECT_EQ(Snapshot(), before);
}

// Every file the tool writes is made beside its place and renamed in: a new
// one is owner-only whatever the umask, one that replaces the user's own
// keeps only its read and write bits, and one that another user put there
// (set-user-id, open to all) is replaced, never written into, and passes on
// nothing.
TEST_F(CliTest, OutputsAreMadeBesideTheirPlaceWithOwnerOnlyModes) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    const std::vector<std::vector<std::string>> writers = {
        {"load", "report.nvk", "-o", "out"},
        {"export", "report.nvk", "out"},
        {"copy", "report.nvk", "out"},
        {"create", "out", "--force"},
        {"history", "report.nvk", "--anchor", "out"},
        {"audit", "--anchor", "out"},
        {"report", "report.nvk", "--html", "out"},
    };
    constexpr uid_t kNobody = 65534;
    struct Planted {
        const char* name;
        std::optional<uid_t> owner;  // none: nothing there
        fs::perms mode;
        fs::perms written;
    };
    // Expected modes: 0600 for a new file. A file of the user's own keeps its read and write bits,
    // so 0640 stays 0640 and 04777 becomes 0666. Another user's 04777 file is replaced by a 0600
    // file.
    const Planted planted[] = {
        {"nothing", std::nullopt, fs::perms::none, fs::perms(0600)},
        {"own 0640", ::geteuid(), fs::perms(0640), fs::perms(0640)},
        {"own 4777", ::geteuid(), fs::perms(04777), fs::perms(0666)},
        {"another user's 4777", kNobody, fs::perms(04777), fs::perms(0600)},
    };
    const std::vector<std::string> environment = {kAppKey, "NORVAK_AUDIT_LOG=audit.log"};
    // A umask of 0, so every mode seen is the one the tool set. The old umask is restored after
    // the loops.
    const mode_t umask = ::umask(0);
    for (const auto& writer : writers) {
        for (const Planted& plant : planted) {
            SCOPED_TRACE(writer.front() + ", " + plant.name);
            // Another user's file can be planted only by root, so those cases are skipped
            // otherwise.
            if (plant.owner && *plant.owner != ::geteuid() && ::geteuid() != 0) {
                continue;  // not root: no other user's file to plant
            }
            struct stat old {};
            if (plant.owner) {
                test::WriteBytes(Path("out"), {'p', 'l', 'a', 'n', 't'});
                // chown clears set-id bits: the mode comes after the owner.
                ASSERT_EQ(::chown(Path("out").c_str(), *plant.owner, *plant.owner), 0);
                fs::permissions(Path("out"), plant.mode);
                // A second name for the planted inode. If it still reads "plant" afterwards, the
                // tool wrote a new file and renamed it into place, not into the old one.
                fs::create_hard_link(Path("out"), Path("planted"));
                ASSERT_EQ(::stat(Path("out").c_str(), &old), 0);
            }
            Outcome outcome = Run(writer, "", environment);
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            struct stat made {};
            // lstat, so a link left at "out" would show up as a link and fail the regular-file
            // check.
            ASSERT_EQ(::lstat(Path("out").c_str(), &made), 0);
            EXPECT_TRUE(S_ISREG(made.st_mode));
            EXPECT_EQ(made.st_uid, ::geteuid());
            // Only the permission and set-id bits are compared, without the file-type bits.
            EXPECT_EQ(fs::perms(made.st_mode & 07777), plant.written);
            if (plant.owner) {
                // A different inode shows the planted file was replaced, not rewritten.
                EXPECT_NE(made.st_ino, old.st_ino);
                EXPECT_EQ(Text(Path("planted")), "plant");
                fs::remove(Path("planted"));
            }
            // Both "out" and "planted" are removed, so every pairing starts with nothing there.
            fs::remove(Path("out"));
        }
    }
    ::umask(umask);
}

// A writing command that starts a new audit log says so on stderr, its
// status unchanged, unless --new-audit-log asks for one: a log deleted or
// moved away never comes back unseen. A log that is there is not told.
TEST_F(CliTest, ANewAuditLogIsToldUnlessAskedFor) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    auto warning = [](const std::string& log) {
        return "norvak: warning: started a new audit log at " + log +
               ", as none was there; if one was, it has been deleted or moved\n";
    };
    const struct {
        std::vector<std::string> arguments;
        const char* log;  // removed first when there
        std::string err;
    } cases[] = {
        {{"create", "new.nvk"}, "fresh.log", warning("fresh.log")},
        {{"save", "report.nvk"}, "audit.log", warning("audit.log")},
        {{"publish", "report.nvk", "--new-audit-log"}, "audit.log", ""},
        {{"copy", "report.nvk", "copy.nvk"}, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        // The copy case keeps its existing audit.log and expects no warning. The others remove
        // their log first.
        const std::string log = c.log != nullptr ? c.log : "audit.log";
        if (c.log != nullptr) {
            fs::remove(Path(log));
        }
        // stdin holds "text", which the save case reads as its content.
        const Outcome outcome = Run(c.arguments, "text", {kAppKey, "NORVAK_AUDIT_LOG=" + log});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, c.err);
        // In every case a log exists afterwards, whether it was started anew or already there.
        EXPECT_TRUE(fs::is_regular_file(Path(log)));
    }
}

// An audit log named through a symbolic link is never followed, and the
// message says that the link is why, not every meaning of the step.
TEST_F(CliTest, AnAuditLogThatIsALinkIsNamedSo) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    fs::create_symlink("audit.log", Path("log.lnk"));
    const auto before = Snapshot();
    // The link points at a real log. Following it would work, and the tool still refuses with
    // status 1 and changes nothing.
    const Outcome outcome = Run({"save", "report.nvk", "--audit-log", "log.lnk"}, "text");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "norvak: cannot save into report.nvk: NorvakProxy:200 (the audit log is a symbolic "
              "link, which is never followed; name the file itself)\n");
    EXPECT_EQ(Snapshot(), before);
}

// A pipe, a device or a folder is never written as an output (status 2,
// before any work), and an input that is a pipe is never waited on: the
// harness's alarm would end a hang with status 142.
TEST_F(CliTest, PipesDevicesAndFoldersAreNeitherOutputsNorWaitedOn) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    // record.anchor is made before the snapshot, so anchor writes during the cases have one file
    // in the folder to leave alone.
    ASSERT_EQ(Run({"history", "report.nvk", "--anchor", "record.anchor"}).status, 0);
    // Kept outside the folder, whose snapshot reads every file in it.
    const test::TempFolder special;
    const std::string pipe = (special.path() / "pipe").string();
    const std::string folder = (special.path() / "folder").string();
    const std::string device = (special.path() / "device").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(folder);
    std::vector<std::pair<std::string, std::string>> specials = {{pipe, "a named pipe"},
                                                                 {folder, "a folder"}};
    if (::geteuid() == 0) {
        // Only root may make a character device node, so the device case runs only as root.
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        specials.emplace_back(device, "a device");
    }
    const std::vector<std::string> environment = {kAppKey, "NORVAK_AUDIT_LOG=audit.log"};
    const auto before = Snapshot();
    for (const auto& [name, kind] : specials) {
        const std::vector<std::vector<std::string>> writers = {
            {"load", "report.nvk", "-o", name}, {"export", "report.nvk", name},
            {"copy", "report.nvk", name},       {"create", name},
            {"create", name, "--force"},        {"history", "report.nvk", "--anchor", name},
            {"audit", "--anchor", name},        {"report", "report.nvk", "--html", name},
        };
        for (const auto& writer : writers) {
            SCOPED_TRACE(writer.front() + " " + name);
            Outcome outcome = Run(writer, "", environment);
            // Status 2 and a message that names the special file's kind, for every writer and
            // every kind.
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(
                outcome.err.rfind("norvak: " + name + " is " + kind + ", not a file to write", 0),
                0u)
                << outcome.err;
        }
    }
    struct Input {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Input inputs[] = {
        {{"verify", "report.nvk", "--anchor", pipe},
         "cannot read the anchor " + pipe + ": not a regular file"},
        {{"audit", "--verify", "--anchor", pipe},
         "cannot read the anchor " + pipe + ": not a regular file"},
        {{"save", "report.nvk", pipe}, "NorvakProxy:640"},
        {{"import", "report.nvk", pipe}, "NorvakProxy:1290"},
        {{"verify", pipe}, "NorvakProxy:1500"},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.arguments.front() + " " + input.arguments.back());
        Outcome outcome = Run(input.arguments, "", environment);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(input.says), std::string::npos) << outcome.err;
    }
    EXPECT_EQ(Snapshot(), before);
    // The pipe and the folder are still there, of the same kind, after all these runs.
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_directory(folder));
}

// Anchors are written by audit and history with --anchor and checked by audit --verify and verify.
// Files that only grew extend their anchor, older copies are reported as rolled back, and anchors
// of the wrong kind or of no kind are refused.
TEST_F(CliTest, AnchorsKeptOutsideTheFiles) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    // The copies are taken right after MakeRecord: the log then ends at id 6 and the record has 1
    // published version.
    fs::copy_file(Path("audit.log"), Path("old.log"));
    fs::copy_file(Path("report.nvk"), Path("old.nvk"));
    ASSERT_EQ(Write({"save", "report.nvk"}, "second version").status, 0);
    ASSERT_EQ(Write({"publish", "report.nvk"}).status, 0);
    Outcome taken = Run({"audit", "audit.log", "--anchor", "log.anchor"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    // The log's last id is 9: MakeRecord's 6 events plus 3 more from the save and the publish that
    // follow.
    EXPECT_EQ(Text(Path("log.anchor")).rfind("norvak-anchor 1\nkind audit-log\nlast-id 9\n", 0), 0u)
        << Text(Path("log.anchor"));
    taken = Run({"history", "report.nvk", "--anchor", "record.anchor"});
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(Text(Path("record.anchor")).rfind("norvak-anchor 1\nkind record\nlast-id 2\n", 0), 0u)
        << Text(Path("record.anchor"));
    // Files that grew after their anchor still extend it.
    ASSERT_EQ(Write({"save", "report.nvk"}, "third").status, 0);
    test::WriteBytes(Path("junk.anchor"), {'h', 'i', '\n'});
    // A dangling link, named below as an anchor output, which must not be written through.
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
        {{"audit", "--verify", "--anchor", "junk.anchor"},
         1,
         "junk.anchor does not hold an anchor"},
        {{"audit", "--verify", "--anchor", "none.anchor"}, 66, "none.anchor: no such file"},
        {{"history", "report.nvk", "--anchor", "report.nvk"}, 2, "report.nvk is report.nvk itself"},
        {{"audit", "--anchor", "audit.log"}, 2, "audit.log is the audit log audit.log"},
        {{"history", "report.nvk", "--anchor", "link.anchor"},
         1,
         "cannot write link.anchor: a symbolic link, never written through"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments.back());
        const auto before = Snapshot();
        Outcome outcome = Run(c.arguments, "", {kAppKey, "NORVAK_AUDIT_LOG=audit.log"});
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        // Status 0 and 3 report on stdout. Refusals and failures report on stderr.
        const std::string& shown = c.status == 0 || c.status == 3 ? outcome.out : outcome.err;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        EXPECT_EQ(Snapshot(), before);
    }
}

// The vector files of tests/data/, copied into `folder` so that they can be changed.
void CopyVectors(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(test::VectorsDir())) {
        if (entry.path().extension() == ".nvk") {
            const fs::path copy = folder / entry.path().filename();
            fs::copy_file(entry.path(), copy);
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

// The content of row `row` of every vector file, as their README makes it.
std::string VectorContent(int row, std::size_t size) {
    // Row 1 starts from 1000. Each byte is the top 8 bits of x after the next step, so a row's
    // bytes depend only on its row and the size.
    std::uint32_t x = 1000 + static_cast<std::uint32_t>(row - 1);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 24);
    }
    return bytes;
}

// The lines of `text` (without their LF).
std::vector<std::string> Lines(const std::string& text) {
    // Text after the last LF is dropped, so a last line with no LF does not count.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// load --id reads any entry, published or not. A failed digest exits with 3, a missing entry or a
// file under another key exits with 1, and no output file is left after a failure.
TEST_F(CliTest, LoadAnyEntryById) {
    CopyVectors(Path("v"));
    ASSERT_EQ(Write({"create", "blank.nvk"}).status, 0);
    struct Case {
        std::string file;
        const char* id;
        int status;
        std::string content;  // what is written, or what stderr says on failure
    };
    const Case cases[] = {
        {"v/legacy-1024.nvk", "1", 0, VectorContent(1, 5)},
        {"v/legacy-512.nvk", "3", 0, VectorContent(3, 70000)},
        {"v/current-4096.nvk", "2", 0, VectorContent(2, 3000)},
        {"v/legacy-4096.nvk", "2", 0, VectorContent(2, 3000)},
        // Row 2's content was replaced; row 3 only had its name changed.
        {"v/tampered-content-1024.nvk", "2", 3, "NorvakProxy:1640 (the content's digest"},
        {"v/tampered-content-1024.nvk", "1", 0, VectorContent(1, 5)},
        {"v/tampered-content-1024.nvk", "3", 0, VectorContent(3, 70000)},
        {"v/legacy-1024.nvk", "4", 1, "NorvakProxy:1620 (no such entry)"},
        {"blank.nvk", "1", 1, "NorvakProxy:1630 (no content saved yet)"},
        // Files under other keys do not open under the database key.
        {"v/prefix-only-1024.nvk", "1", 1, "cannot load v/prefix-only-1024.nvk: NorvakProxy:"},
        {"v/plain-1024.nvk", "1", 1, "cannot load v/plain-1024.nvk: NorvakProxy:"},
        {"v/unicode-key-1024.nvk", "1", 1, "cannot load v/unicode-key-1024.nvk: NorvakProxy:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " --id " + c.id);
        // Removed before each case, so a failing case cannot pass by finding an earlier case's
        // out.bin.
        fs::remove(Path("out.bin"));
        Outcome load = Run({"load", c.file, "--id", c.id, "-o", "out.bin"});
        EXPECT_EQ(load.status, c.status) << load.err;
        if (c.status == 0) {
            EXPECT_EQ(Text(Path("out.bin")), c.content);
        } else {
            EXPECT_NE(load.err.find(c.content), std::string::npos) << load.err;
            EXPECT_FALSE(fs::exists(Path("out.bin")));
        }
    }
    // --id and --published together are a usage error, status 2.
    Outcome both = Run({"load", "v/legacy-1024.nvk", "--id", "1", "--published"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err.rfind("norvak: --id and --published exclude each other", 0), 0u);
}

// diff compares two entries by id. It exits 0 when they are the same and 1 when they differ, with
// a unified line diff for text. It refuses a content digest that fails with status 3, and bad ids
// or a file it cannot open with status 2.
TEST_F(CliTest, DiffOfTwoEntries) {
    CopyVectors(Path("v"));
    ASSERT_EQ(Write({"create", "text.nvk"}).status, 0);
    ASSERT_EQ(Write({"save", "text.nvk"}, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n").status, 0);
    ASSERT_EQ(Write({"publish", "text.nvk"}).status, 0);
    ASSERT_EQ(Write({"save", "text.nvk"}, "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n").status, 0);
    // A third version as long as the second.
    ASSERT_EQ(Write({"publish", "text.nvk"}).status, 0);
    // "FIVE" is as long as "five", so versions 2 and 3 are both 24 bytes: four one-digit lines,
    // "five", four more one-digit lines and "10", plus ten LFs.
    ASSERT_EQ(Write({"save", "text.nvk"}, "1\n2\n3\n4\nFIVE\n6\n7\n8\n9\n10\n").status, 0);
    const std::string vector1 =
        "entry 1: published yes, modified 2010-03-04 17:06:10, user labuser, size 5, sha256 "
        "05839e023d61edd57b9c9bc0a886f7db1447aed58837e7d00e006015a3fb6eb0\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string shows;  // in stdout, or in stderr when the status is 2 or 3
    };
    const Case cases[] = {
        {{"text.nvk", "1", "2"},
         1,
         "contents differ\n--- text.nvk#1\n+++ text.nvk#2\n"
         "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {{"text.nvk", "2", "2"}, 0, ", size 24, sha256 "},
        {{"text.nvk", "3", "2"}, 1, "\n 4\n-FIVE\n+five\n 6\n"},
        {{"text.nvk", "1", "1"}, 0, "\ncontents identical\n"},
        {{"v/legacy-1024.nvk", "1", "2"},
         1,
         vector1 + "entry 2: published yes, modified 2010-03-05 08:00:00, user labuser, size "
                   "3000, sha256 fb59d34676961cecf6a12f1119d6c5e07709f3ccb96b3aae18398801eaa61c24"
                   "\ncontents differ\n(not both text: no line diff)\n"},
        {{"v/legacy-1024.nvk", "2", "2"}, 0, "\ncontents identical\n"},
        // Row 3 of the tampered file has its content whole, row 2 does not;
        // row 3's user was altered, which its line says.
        {{"v/tampered-content-1024.nvk", "1", "3"},
         1,
         "user mallory, size 70000, sha256 "
         "cf50bdc38a7e3a1630e08bcbb0a8661a110c178411bfc20dcb8418a09dd7be2c (field digest does not "
         "match)\ncontents differ\n"},
        {{"v/tampered-content-1024.nvk", "1", "2"}, 3, "entry 2's content digest does not match"},
        {{"v/legacy-1024.nvk", "1", "9"}, 2, "v/legacy-1024.nvk has no entry 9"},
        {{"v/prefix-only-1024.nvk", "1", "2"}, 2, "NorvakProxy:"},
        {{"text.nvk", "1", "x"}, 2, "entry ids are whole numbers from 1, not 'x'"},
        {{"text.nvk", "0", "1"}, 2, "entry ids are whole numbers from 1, not '0'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"diff"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        Outcome diff = Run(arguments);
        EXPECT_EQ(diff.status, c.status) << diff.err;
        // Statuses 0 and 1 give their verdict on stdout; 2 and 3 explain on stderr.
        const std::string& shown = c.status >= 2 ? diff.err : diff.out;
        EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
    }
}

// A folder of record files to check: good ones, one nested, a tampered
// one, a file that is no record file, a link, and (unless the tests run as
// root, who may read anything) a file no one may read.
class CliArchiveTest : public CliTest {
  protected:
    // Each kind of file the archive holds must show up in verify's summary: ok, with findings, or
    // unreadable.
    void SetUp() override {
        CopyVectors(Path("v"));
        fs::create_directories(Path("archive/sub"));
        fs::copy_file(Path("v/legacy-1024.nvk"), Path("archive/good1.nvk"));
        fs::copy_file(Path("v/legacy-512.nvk"), Path("archive/sub/good3.nvk"));
        fs::copy_file(Path("v/tampered-content-1024.nvk"), Path("archive/tampered.nvk"));
        fs::copy_file(Path("v/prefix-only-1024.nvk"), Path("archive/export.nvk"));
        ASSERT_NO_FATAL_FAILURE(MakeRecord("archive/good2.nvk"));
        test::WriteBytes(Path("archive/junk.bin"), std::vector<unsigned char>(4096, 'j'));
        fs::create_symlink("good1.nvk", Path("archive/link.nvk"));
        // Root can read a file with no permissions, so the locked file exists only for other
        // users.
        if (::geteuid() != 0) {
            fs::copy_file(Path("v/legacy-1024.nvk"), Path("archive/locked.nvk"));
            fs::permissions(Path("archive/locked.nvk"), fs::perms::none);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        // Gives back the permissions, so the temporary folder can be removed. The error is ignored
        // for root, who has no locked file.
        fs::permissions(Path("archive/locked.nvk"), fs::perms::owner_all, ignored);
    }

    // Every regular file under the folder that can be read, with its bytes.
    std::map<std::string, std::vector<unsigned char>> Tree() const {
        std::map<std::string, std::vector<unsigned char>> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
            // Links are left out because they are not files of their own, and the locked file
            // because it cannot be read.
            if (entry.is_regular_file() && !entry.is_symlink() &&
                entry.path().filename() != "locked.nvk") {
                files[entry.path().string()] = test::ReadBytes(entry.path());
            }
        }
        return files;
    }
};

TEST_F(CliArchiveTest, VerifyEveryFileOfAFolder) {
    // The counts depend on whether locked.nvk exists, 8 files against 7.
    const bool locked = ::geteuid() != 0;
    const std::string wrongKey = "NorvakProxy:1505: a wrong key, or not a Norvak file";
    std::string expected =
        "archive/export.nvk: ok (an export, under the key prefix)\n"
        "archive/good1.nvk: ok\n"
        "archive/good2.nvk: ok\n"
        "archive/junk.bin: unreadable (" +
        wrongKey +
        ")\n"
        "archive/link.nvk: unreadable (a symbolic link)\n";
    if (locked) {
        expected += "archive/locked.nvk: unreadable (Permission denied)\n";
    }
    expected +=
        "archive/sub/good3.nvk: ok\n"
        "archive/tampered.nvk: 2 of 3 entries failed\n"
        "  entry 2: content digest does not match\n"
        "  entry 3: field digest does not match\n" +
        std::string(locked ? "8 files: 4 ok, 1 with findings, 3 unreadable\n"
                           : "7 files: 4 ok, 1 with findings, 2 unreadable\n");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
    };
    // Recursive output is sorted by path and stays the same with 1 job or 16. Operands named
    // directly are reported in the order given.
    const Case cases[] = {
        {{"verify", "--recursive", "archive"}, 3, expected},
        {{"verify", "-r", "archive", "--jobs", "1"}, 3, expected},
        {{"verify", "-r", "archive", "--jobs", "16"}, 3, expected},
        // Operands in their order; a folder without --recursive, a missing
        // file and a link named as an operand are each one line.
        {{"verify", "archive/sub/good3.nvk", "archive", "missing.nvk", "archive/link.nvk"},
         3,
         "archive/sub/good3.nvk: ok\n"
         "archive: unreadable (a folder (--recursive checks the files in it))\n"
         "missing.nvk: unreadable (no such file)\n"
         "archive/link.nvk: unreadable (a symbolic link)\n"
         "4 files: 1 ok, 0 with findings, 3 unreadable\n"},
        {{"verify", "archive"},
         3,
         "archive: unreadable (a folder (--recursive checks the files in it))\n"
         "1 files: 0 ok, 0 with findings, 1 unreadable\n"},
        {{"verify", "archive/good2.nvk", "archive/good1.nvk"},
         0,
         "archive/good2.nvk: ok\narchive/good1.nvk: ok\n2 files: 2 ok, 0 with findings, 0 "
         "unreadable\n"},
        {{"verify", "-r", "archive/sub", "archive/good1.nvk"},
         0,
         "archive/sub/good3.nvk: ok\narchive/good1.nvk: ok\n2 files: 2 ok, 0 with findings, 0 "
         "unreadable\n"},
    };
    const auto before = Tree();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Outcome verify = Run(c.arguments);
        EXPECT_EQ(verify.status, c.status) << verify.err;
        EXPECT_EQ(verify.out, c.out);
        EXPECT_EQ(verify.err, "");
    }
    EXPECT_EQ(Tree(), before);
}

// The 24 extra copies give the shards enough files that each of three is neither empty nor
// everything. Together the shards must list every file exactly once.
TEST_F(CliArchiveTest, ShardsCoverEveryFileOnce) {
    for (int copy = 0; copy < 24; ++copy) {
        fs::copy_file(Path("v/legacy-1024.nvk"), Path("archive/copy" + std::to_string(copy)));
    }
    const Outcome all = Run({"verify", "-r", "archive"});
    std::vector<std::string> everyFile = Lines(all.out);
    // The last line is the summary, not a file.
    everyFile.pop_back();  // the summary
    // Lines starting with two spaces are entry details of a file with findings.
    std::erase_if(everyFile, [](const std::string& line) { return line.rfind("  ", 0) == 0; });
    ASSERT_GT(everyFile.size(), 24u);

    std::vector<std::string> sharded;
    for (const char* shard : {"1/3", "2/3", "3/3"}) {
        SCOPED_TRACE(shard);
        const Outcome part = Run({"verify", "-r", "archive", "--shard", shard});
        std::vector<std::string> lines = Lines(part.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(" (shard " + std::string(shard) + ")"), std::string::npos);
        lines.pop_back();
        std::erase_if(lines, [](const std::string& line) { return line.rfind("  ", 0) == 0; });
        // No share is empty or takes everything with this many files.
        EXPECT_GT(lines.size(), 0u);
        EXPECT_LT(lines.size(), everyFile.size());
        sharded.insert(sharded.end(), lines.begin(), lines.end());
    }
    std::sort(sharded.begin(), sharded.end());
    std::sort(everyFile.begin(), everyFile.end());
    EXPECT_EQ(sharded, everyFile);

    // Each spec breaks "K/N with 1 <= K <= N": K of 0, K above N, N of 0, letters, three parts, no
    // slash, and an empty string.
    for (const char* bad : {"0/3", "4/3", "1/0", "a/b", "1/3/1", "3", ""}) {
        SCOPED_TRACE(bad);
        const Outcome refused = Run({"verify", "-r", "archive", "--shard", bad});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.rfind("norvak: --shard needs K/N with 1 <= K <= N", 0), 0u);
    }
}

// The JSON report keeps the sorted path order of the text output. It states how each file was
// read, the reason each unreadable file was refused, both the ISO form and the stored form of
// times, and a summary that names the shard.
TEST_F(CliArchiveTest, JsonOfManyFiles) {
    const Outcome verify = Run({"verify", "-r", "archive", "--json"});
    EXPECT_EQ(verify.status, 3);
    const nlohmann::json document = nlohmann::json::parse(verify.out);
    const nlohmann::json& files = document.at("files");
    const std::size_t count = files.size();
    ASSERT_GE(count, 7u);
    // An export from another installation is read under the key prefix.
    EXPECT_EQ(files[0].at("path"), "archive/export.nvk");
    EXPECT_EQ(files[0].at("status"), "ok");
    EXPECT_EQ(files[0].at("read_as"), "an export, under the key prefix");
    EXPECT_TRUE(files[1].at("read_as").is_null());
    EXPECT_EQ(files[1].at("path"), "archive/good1.nvk");
    EXPECT_EQ(files[1].at("status"), "ok");
    EXPECT_TRUE(files[1].at("reason").is_null());
    const nlohmann::json& first = files[1].at("entries")[0];
    EXPECT_EQ(first.at("created"), "2010-03-04T17:05:09Z");
    EXPECT_EQ(first.at("created_stored"), "2010-03-04 17:05:09");
    EXPECT_EQ(first.at("content_sha256"),
              "05839e023d61edd57b9c9bc0a886f7db1447aed58837e7d00e006015a3fb6eb0");
    EXPECT_EQ(files[4].at("path"), "archive/link.nvk");
    EXPECT_EQ(files[4].at("status"), "unreadable");
    EXPECT_EQ(files[4].at("reason"), "a symbolic link");
    const nlohmann::json& tampered = files[count - 1];
    EXPECT_EQ(tampered.at("status"), "findings");
    EXPECT_EQ(tampered.at("entries")[1].at("content_matches"), false);
    EXPECT_EQ(tampered.at("entries")[2].at("fields_match"), false);
    EXPECT_EQ(tampered.at("entries")[2].at("name"), "mallory");
    EXPECT_EQ(document.at("summary").at("files"), count);
    EXPECT_EQ(document.at("summary").at("ok"), 4);
    EXPECT_EQ(document.at("summary").at("findings"), 1);
    // Without --shard, the shard field is null. With "2/2" it holds that text.
    EXPECT_TRUE(document.at("summary").at("shard").is_null());
    EXPECT_EQ(document.at("passed"), false);

    const Outcome shard = Run({"verify", "-r", "archive", "--json", "--shard", "2/2"});
    EXPECT_EQ(nlohmann::json::parse(shard.out).at("summary").at("shard"), "2/2");
}

// Times come in ISO 8601 form next to their stored text, and a stored value that is not a time
// gives a null ISO time. CSV quotes fields holding commas, quotes or newlines, and puts a leading
// apostrophe before values that start with characters a spreadsheet treats as formulas.
TEST_F(CliTest, TimesAsIso8601AndCsvForSpreadsheets) {
    ASSERT_NO_FATAL_FAILURE(MakeRecord("report.nvk"));
    ASSERT_EQ(Write({"save", "report.nvk", "--action", "a, \"b\"\nc"}, "second").status, 0);
    // A stored time that is no time, and an action a spreadsheet would run.
    test::Execute(WidePath("report.nvk"), kDatabaseKey,
                  "UPDATE Entry SET Created = '-1 day', Action = '=SUM(A1)' WHERE id = 1");
    test::Execute(WidePath("audit.log"), kDatabaseKey,
                  "UPDATE Log SET EventDetail = '@x, \"y\"' || char(10) || 'z' WHERE id = 2");
    // Deleting row 3 leaves a gap, which CSV reports as a row with only its id and its finding.
    test::Execute(WidePath("audit.log"), kDatabaseKey, "DELETE FROM Log WHERE id = 3");

    const Outcome json = Run({"history", "report.nvk", "--json"});
    EXPECT_EQ(json.status, 3);
    const nlohmann::json entries = nlohmann::json::parse(json.out).at("entries");
    EXPECT_TRUE(entries[0].at("created").is_null());
    EXPECT_EQ(entries[0].at("created_stored"), "-1 day");
    EXPECT_EQ(entries[1].at("action"), "a, \"b\"\nc");
    EXPECT_EQ(entries[1].at("content_sha256").get<std::string>().size(), 64u);
    const std::string iso = entries[1].at("created");
    EXPECT_EQ(iso.size(), 20u);
    // 20 characters, with 'T' at index 10 and 'Z' at index 19, as in the ISO form with seconds.
    EXPECT_EQ(iso.substr(10, 1) + iso.substr(19), "TZ");

    const Outcome history = Run({"history", "report.nvk", "--csv"});
    EXPECT_EQ(history.status, 3);
    EXPECT_EQ(history.out.substr(0, history.out.find("\r\n")),
              "path,id,published,created,created_stored,modified,modified_stored,user,action,"
              "size,content_sha256,content_matches,fields_match,verified");
    // A value starting with '-' gets an apostrophe, inside quotes, in CSV. The empty field before
    // it is the null ISO time.
    EXPECT_NE(history.out.find("\r\nreport.nvk,1,true,,\"'-1 day\","), std::string::npos);
    EXPECT_NE(history.out.find(",\"'=SUM(A1)\",13,"), std::string::npos) << history.out;
    EXPECT_NE(history.out.find(",\"a, \"\"b\"\"\nc\",6,"), std::string::npos) << history.out;

    const Outcome audit = Run({"audit", "audit.log", "--verify", "--csv"});
    EXPECT_EQ(audit.status, 3);
    EXPECT_EQ(audit.out.substr(0, audit.out.find("\r\n")),
              "id,created,created_stored,user,type,detail,digest_matches,finding");
    EXPECT_NE(audit.out.find(",\"'@x, \"\"y\"\"\nz\",false,digest does not match\r\n"),
              std::string::npos)
        << audit.out;
    EXPECT_NE(audit.out.find("\r\n3,,,,,,,row 3 missing (deleted)\r\n"), std::string::npos);
    const nlohmann::json log = nlohmann::json::parse(Run({"audit", "audit.log", "--json"}).out);
    EXPECT_EQ(log.at("events")[0].at("created").get<std::string>().back(), 'Z');

    // --json and --csv together are refused with status 2 by every command that takes both.
    for (const char* command : {"history", "verify", "audit"}) {
        SCOPED_TRACE(command);
        const Outcome both = Run({command, "report.nvk", "--json", "--csv"});
        EXPECT_EQ(both.status, 2);
        EXPECT_EQ(both.err.rfind("norvak: --json and --csv exclude each other", 0), 0u);
    }
}

// info tells, for each vector file, which key opens it, the page layout, the page size, the owner,
// the computer id and the entries. It does so without writing to any file, which the byte
// comparison of prefix-only-1024.nvk checks.
TEST_F(CliTest, InfoOnEveryKindOfVectorFile) {
    CopyVectors(Path("v"));
    const std::string entries =
        "id\tpublished\tcreated\tmodified\tname\taction\tsize\tdigests\n"
        "1\tyes\t2010-03-04 17:05:09\t2010-03-04 17:06:10\tlabuser\tPublished\t5\tok\n"
        "2\tyes\t2010-03-04 17:06:11\t2010-03-05 08:00:00\tlabuser\tPublished\t3000\tok\n"
        "3\tno\t2010-03-05 08:00:01\t2010-03-05 09:30:00\tZoë O'Brien\tModified\t70000\tok\n";
    // A legacy page layout, shared by every vector except current-4096.nvk and the plain file.
    const std::string legacy = "page layout: legacy (page 1 encrypted whole)\n";
    const std::string ours = "key: database key (a record file of this installation)\n";
    const std::string lab = "owner: labuser\ncomputer id: compid\n";
    struct Case {
        const char* file;
        int status;
        std::string out;  // all of stdout, or what stderr says when the status is 1
    };
    const Case cases[] = {
        {"legacy-1024.nvk", 0, ours + legacy + "page size: 1024\n" + lab + entries},
        {"legacy-4096.nvk", 0, ours + legacy + "page size: 4096\n" + lab + entries},
        {"legacy-512.nvk", 0, ours + legacy + "page size: 512\n" + lab + entries},
        {"current-4096.nvk", 0,
         ours +
             "page layout: current (page 1 header bytes 16 to 23 in the clear)\n"
             "page size: 4096\n" +
             lab + entries},
        {"prefix-only-1024.nvk", 0,
         "key: key prefix (an export)\n" + legacy +
             "page size: 1024\nowner: otheruser\ncomputer id: othercomputer\n" + entries},
        {"plain-1024.nvk", 0,
         "key: none (a plain record file)\npage layout: plain (not encrypted)\n"
         "page size: 1024\nowner: labuser\ncomputer id: \n" +
             entries},
        {"tampered-content-1024.nvk", 3,
         ours + legacy + "page size: 1024\n" + lab + entries.substr(0, entries.find("\n2\t")) +
             "\n2\tyes\t2010-03-04 17:06:11\t2010-03-05 08:00:00\tlabuser\tPublished\t7\tFAILED\n"
             "3\tno\t2010-03-05 08:00:01\t2010-03-05 09:30:00\tmallory\tModified\t70000\tFAILED\n"},
        {"unicode-key-1024.nvk", 1, "NorvakProxy:1810 (opens under none of"},
        {"long-key-1024.nvk", 1, "NorvakProxy:1810 (opens under none of"},
    };
    // Kept, so the end of the test can show that opening an export under the key prefix left its
    // bytes alone.
    const auto before = test::ReadBytes(Path("v/prefix-only-1024.nvk"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome info = Run({"info", std::string("v/") + c.file});
        EXPECT_EQ(info.status, c.status) << info.err;
        // Status 1 cases compare part of stderr; all others compare the whole of stdout.
        if (c.status == 1) {
            EXPECT_NE(info.err.find(c.out), std::string::npos) << info.err;
        } else {
            EXPECT_EQ(info.out, c.out);
        }
    }
    EXPECT_EQ(test::ReadBytes(Path("v/prefix-only-1024.nvk")), before);
    const nlohmann::json json =
        nlohmann::json::parse(Run({"info", "v/prefix-only-1024.nvk", "--json"}).out);
    EXPECT_EQ(json.at("key"), "key prefix");
    EXPECT_EQ(json.at("layout"), "legacy");
    EXPECT_EQ(json.at("page_size"), 1024);
    EXPECT_EQ(json.at("owner"), "otheruser");
    EXPECT_EQ(json.at("entries")[2].at("size"), 70000);

    // verify and history read an export or a plain file as such, and say so
    // beside what scripts read; a folder is not a file to look into.
    struct Said {
        std::vector<std::string> arguments;
        int status;
        const char* out;
        const char* err;
    };
    // verify and history name what the file was read as: an export or a plain file. The names go
    // on stdout for verify and on stderr for history. A file under an unknown key is refused with
    // 1, and a folder given to info gives 66.
    const Said said[] = {
        {{"verify", "v/prefix-only-1024.nvk"},
         0,
         "v/prefix-only-1024.nvk: every entry verified (an export, under the key prefix)\n",
         ""},
        {{"verify", "v/plain-1024.nvk"},
         0,
         "v/plain-1024.nvk: every entry verified (a plain record file, without a key)\n",
         ""},
        {{"history", "v/prefix-only-1024.nvk"},
         0,
         "3\tno\t",
         "v/prefix-only-1024.nvk read as an export, under the key prefix"},
        {{"verify", "v/unicode-key-1024.nvk"}, 1, "", "NorvakProxy:1505 (a wrong key"},
        {{"info", "v"}, 66, "", "v: a folder, not a file"},
    };
    for (const Said& c : said) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    }
}

}  // namespace
}  // namespace Norvak
