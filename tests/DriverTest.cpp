// Runs the test driver as a separate process in temporary roots. The copy
// of the driver built for these tests has the root "./", so each run works
// in the folder it is started in. The driver `make run` runs, built with the
// build's root, runs too when that root is one a test may write in.
#include <gtest/gtest.h>
#include <norvak/UserProxy.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/Text.h"
#include "storage/Database.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

const std::wstring kDatabaseKey = L"abcdefghij";
const std::wstring kKeyPrefix = L"abcdefg";
const std::vector<unsigned char> kFiveBytes = {10, 11, 12, 13, 14};

struct Outcome {
    int status;
    std::string output;
};

// Runs `driver` in `root`, with NORVAK_APP_KEY set to `appKey` or unset;
// `unprivileged` drops root's rights first.
Outcome RunDriver(const fs::path& root, bool unprivileged = false,
                  const char* driver = NORVAK_TEST_DRIVER, const char* appKey = nullptr) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return {-1, ""};
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        constexpr uid_t kNobody = 65534;
        const int keySet = appKey != nullptr ? ::setenv("NORVAK_APP_KEY", appKey, 1)
                                             : ::unsetenv("NORVAK_APP_KEY");
        if (keySet != 0 || ::chdir(root.c_str()) != 0 ||
            (unprivileged && ::geteuid() == 0 &&
             (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))) {
            ::_exit(125);
        }
        ::execl(driver, driver, static_cast<char*>(nullptr));
        ::_exit(126);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

// Makes the folders and the text fixture that the driver expects in `root`,
// as `make run` does: a fixture already there is kept.
void PrepareRoot(const fs::path& root) {
    fs::create_directories(root / "audit");
    fs::create_directories(root / "protocol");
    if (!fs::exists(root / "test.protocol")) {
        test::WriteBytes(root / "test.protocol", {'f', 'i', 'x', 't', 'u', 'r', 'e', '\n'});
    }
}

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override { PrepareRoot(Root()); }

    const fs::path& Root() const { return folder_.path(); }
    static std::wstring Path(const char* relative) { return platform::FromUtf8(relative); }
    std::wstring InRoot(const char* relative) const {
        return platform::FromUtf8((Root() / relative).string());
    }

    static std::string Identity() {
        UserProxy user;
        return "Username: " + platform::ToUtf8(user.UserName) + " \nComputerID: compid \n";
    }

    std::vector<std::wstring> Details() const {
        std::vector<std::wstring> details;
        for (const auto& event : test::ReadEvents(InRoot("audit/audit.log"), kDatabaseKey)) {
            EXPECT_TRUE(event.DigestRecomputes());
            details.push_back(event.detail);
        }
        return details;
    }

    // The events of a full run; `fixtureImport` are those of the fixture.
    static std::vector<std::wstring> FullRunDetails(
        const std::vector<std::wstring>& fixtureImport) {
        const std::wstring p = L"./protocol/dbdtest.protocolnv";
        const std::wstring x = p + L".exp";
        const std::wstring i = p + L".imp";
        const std::wstring saved = L"Updated unplublished record in: " + p;
        const std::wstring published = L"Published record in: " + p;
        const std::wstring blank = L"Created blank unpublished record in: " + p;
        std::vector<std::wstring> details = {L"Audit log created",
                                             L"Created record file: " + p,
                                             blank,
                                             saved,
                                             published,
                                             blank,
                                             saved,
                                             published,
                                             blank,
                                             saved,
                                             published,
                                             blank,
                                             L"Exported record file " + p + L" to " + x,
                                             L"Created record file: " + i,
                                             L"Created blank unpublished record in: " + i};
        details.insert(details.end(), fixtureImport.begin(), fixtureImport.end());
        const std::wstring imported =
            L"Imported Norvak file from computer compid and file " + x + L" to " + i;
        details.push_back(imported);
        details.push_back(imported);
        return details;
    }

    // What a full run leaves in the protocol folder, timestamps aside.
    void ExpectFilesOfAFullRun() const {
        auto record = test::ReadEntries(InRoot("protocol/dbdtest.protocolnv"), kDatabaseKey);
        ASSERT_EQ(record.size(), 4u);
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(record[row].published, row < 3 ? 1 : 0);
            EXPECT_EQ(record[row].content, kFiveBytes);
        }
        auto exported = test::ReadEntries(InRoot("protocol/dbdtest.protocolnv.exp"), L"");
        ASSERT_EQ(exported.size(), 4u);
        EXPECT_EQ(exported[3].content, kFiveBytes);
        auto imported = test::ReadEntries(InRoot("protocol/dbdtest.protocolnv.imp"), kDatabaseKey);
        ASSERT_EQ(imported.size(), 2u);
        EXPECT_EQ(imported[0].id, 3);
        EXPECT_EQ(imported[1].id, 4);
        EXPECT_EQ(test::ReadValue(InRoot("protocol/dbdtest.protocolnv.imp"), kDatabaseKey, "Owner"),
                  UserProxy().UserName);
    }

    test::TempFolder folder_;
};

TEST_F(DriverTest, FullRunsWithATextFixture) {
    const std::wstring i = L"./protocol/dbdtest.protocolnv.imp";
    const auto expected =
        FullRunDetails({L"Updated unplublished record in: " + i,
                        L"Imported NON-Norvak file from ./test.protocol to " + i});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Outcome outcome = RunDriver(Root());
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, Identity() + "TESTs COMPLETED\n");
        ExpectFilesOfAFullRun();
        EXPECT_EQ(Details(), expected);
    }
    EXPECT_EQ(test::ReadBytes(Root() / "test.protocol").size(), 8u);
}

TEST_F(DriverTest, FullRunWithAnExportedRecordAsFixture) {
    ASSERT_EQ(RunDriver(Root()).status, 0);
    // The first run's export, under the key prefix again, becomes the fixture.
    fs::copy_file(Root() / "protocol/dbdtest.protocolnv.exp", Root() / "fixture.plain");
    {
        SQLite::Database plain = storage::OpenDatabase(InRoot("fixture.plain"), L"");
        storage::Rekey(plain, kKeyPrefix);
    }
    fs::rename(Root() / "fixture.plain", Root() / "test.protocol");

    Outcome outcome = RunDriver(Root());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, Identity() + "TESTs COMPLETED\n");
    ExpectFilesOfAFullRun();
    EXPECT_EQ(Details(), FullRunDetails({L"Imported Norvak file from computer compid and file "
                                         L"./test.protocol to ./protocol/dbdtest.protocolnv.imp"}));
}

// The folder to start the driver of `make run` in, when a test may run it:
// a temporary folder when its root is relative, or any folder when its root
// is the checkout's demo root, which every `make run` writes over; never an
// installation's root, whose files are not the tests'.
std::optional<fs::path> StartForTheBuiltDriver(const test::TempFolder& temporary) {
    const fs::path root = NORVAK_BUILT_DRIVER_ROOT;
    if (root.is_relative()) {
        return temporary.path();
    }
    if (fs::weakly_canonical(root) == fs::weakly_canonical(NORVAK_DEMO_ROOT)) {
        return temporary.path();
    }
    return std::nullopt;
}

// NORVAK_APP_KEY replaces the built-in key part of the driver: in the copy
// built for these tests and in the very binary `make run` runs.
TEST_F(DriverTest, TheApplicationKeyPartFromTheEnvironment) {
    // `make run` runs the build's TestNorvakProxy target.
    EXPECT_TRUE(fs::equivalent(NORVAK_BUILT_DRIVER, NORVAK_MAKE_RUN_DRIVER));
    struct Driver {
        const char* path;
        fs::path start;  // the folder the driver is started in
        std::wstring builtInKey;
        fs::path root;
    };
    std::vector<Driver> drivers = {{NORVAK_TEST_DRIVER, Root(), L"hij", Root()}};
    test::TempFolder temporary;
    if (const auto start = StartForTheBuiltDriver(temporary)) {
        drivers.push_back({NORVAK_BUILT_DRIVER, *start,
                           platform::FromUtf8(NORVAK_BUILT_DRIVER_APP_KEY),
                           *start / NORVAK_BUILT_DRIVER_ROOT});
    } else {
        std::printf("not run: the driver of make run, whose root %s is not for tests\n",
                    NORVAK_BUILT_DRIVER_ROOT);
    }
    for (const Driver& driver : drivers) {
        SCOPED_TRACE(driver.path);
        PrepareRoot(driver.root);
        const std::wstring log = platform::FromUtf8((driver.root / "audit/audit.log").string());
        const std::wstring record =
            platform::FromUtf8((driver.root / "protocol/dbdtest.protocolnv").string());
        // The last run is under the built-in key part, as `make run` leaves
        // its root.
        for (const char* appKey : {"klm", static_cast<const char*>(nullptr)}) {
            const std::wstring key =
                kKeyPrefix + (appKey != nullptr ? platform::FromUtf8(appKey) : driver.builtInKey);
            Outcome outcome = RunDriver(driver.start, false, driver.path, appKey);
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.output, Identity() + "TESTs COMPLETED\n");
            ASSERT_EQ(test::Integrity(log, key), "ok");
            ASSERT_EQ(test::Integrity(record, key), "ok");
            const auto events = test::ReadEvents(log, key);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front().detail, L"Audit log created");
            for (const auto& event : events) {
                EXPECT_TRUE(event.DigestRecomputes());
            }
            if (appKey != nullptr) {
                EXPECT_NE(test::Integrity(log, kKeyPrefix + driver.builtInKey), "ok");
            }
        }
    }
}

TEST_F(DriverTest, HandledFailures) {
    struct Case {
        const char* name;
        const char* remove;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"protocol folder missing", "protocol", 1,
         "Error creating file: ./protocol/dbdtest.protocolnv *** NorvakProxy:305\n"},
        {"audit folder missing", "audit", 1, "NorvakProxy:100"},
        {"fixture missing", "test.protocol", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root;
        fs::create_directory(root.path() / "audit");
        fs::create_directory(root.path() / "protocol");
        test::WriteBytes(root.path() / "test.protocol", {'x'});
        fs::remove_all(root.path() / c.remove);

        Outcome outcome = RunDriver(root.path());
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.output, Identity() + c.output);
    }
}

TEST_F(DriverTest, AnAuditLogThatCannotBeRemoved) {
    test::WriteBytes(Root() / "audit/audit.log", {'x'});
    ::chmod(Root().c_str(), 0755);
    ::chmod((Root() / "audit").c_str(), 0555);
    Outcome outcome = RunDriver(Root(), true);
    ::chmod((Root() / "audit").c_str(), 0755);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.output.find("Sharing Error: couldn't remove file: ./audit/audit.log\n"),
              std::string::npos);
    EXPECT_EQ(outcome.output.find("TESTs COMPLETED"), std::string::npos);
}

}  // namespace
}  // namespace Norvak
