// Runs the test driver as a separate process in temporary roots. The copy
// of the driver built for these tests has the root "./", so each run works
// in the folder it is started in.
#include <gtest/gtest.h>
#include <norvak/UserProxy.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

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

// Runs the driver in `root`; `unprivileged` drops root's rights first.
Outcome RunDriver(const fs::path& root, bool unprivileged = false) {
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
        if (::chdir(root.c_str()) != 0 || (unprivileged && ::geteuid() == 0 &&
                                           (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))) {
            ::_exit(125);
        }
        ::execl(NORVAK_TEST_DRIVER, NORVAK_TEST_DRIVER, static_cast<char*>(nullptr));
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

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(Root() / "audit");
        fs::create_directory(Root() / "protocol");
        test::WriteBytes(Root() / "test.protocol", {'f', 'i', 'x', 't', 'u', 'r', 'e', '\n'});
    }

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
