// Runs under nss_wrapper with a passwd file that gives the effective user
// the name in NORVAK_EXPECTED_USER (or no entry at all when it is empty).
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include <cstdlib>

#include "platform/Text.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

std::wstring ExpectedUser() {
    const char* name = std::getenv("NORVAK_EXPECTED_USER");
    return platform::FromUtf8(name != nullptr ? name : "");
}

TEST(UserIdentityTest, TheUserNameIsStoredAndSignedCharacterForCharacter) {
    UserProxy user;
    EXPECT_EQ(user.UserName, ExpectedUser());
    EXPECT_EQ(user.ComputerID, L"compid");

    test::TempFolder folder;
    Initialize(L"hij", folder.File("audit.log"));
    Record record(folder.File("record.nvk"), false);
    record.Save({1, 2, 3});
    record.Publish();

    EXPECT_EQ(test::ReadValue(record.Path, GetKey(), "Owner"), ExpectedUser());
    for (const auto& entry : test::ReadEntries(record.Path, GetKey())) {
        EXPECT_EQ(entry.name, ExpectedUser());
    }
    EXPECT_EQ(record.Verify(), 0);
    for (const auto& event : test::ReadEvents(folder.File("audit.log"))) {
        EXPECT_EQ(event.name, ExpectedUser());
        EXPECT_TRUE(event.DigestRecomputes());
    }
}

}  // namespace
}  // namespace Norvak
