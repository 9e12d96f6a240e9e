// Digests, text conversions, exceptions and step codes, keys, the user, and
// the file helpers under the storage layer.
#include <SQLiteCpp/Exception.h>
#include <cryptopp/sha.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "db/Steps.h"
#include "core/StepCodes.h"
#include "platform/files/Files.h"
#include "platform/Memory.h"
#include "platform/files/TemporaryFile.h"
#include "platform/Text.h"
#include "storage/AtomicFile.h"
#include "storage/vfs/PageCipher.h"
#include "support/Records.h"
#include "support/TestSupport.h"

namespace Norvak {
namespace {

namespace fs = std::filesystem;

// Bytes written out one by one, so no escape sequence runs into the next.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) {
        out += static_cast<char>(value);
    }
    return out;
}

std::string Sha256(const std::string& bytes) {
    std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
    CryptoPP::SHA256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                       reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                                       bytes.size());
    return digest;
}

std::string EntryDigest(std::int32_t published, const std::wstring& created,
                        const std::wstring& modified, const std::wstring& name,
                        const std::wstring& action) {
    std::string digest(kDigestSize, '\0');
    DigestEntry(reinterpret_cast<unsigned char*>(digest.data()), published, created, modified, name,
                action);
    return digest;
}

std::string BufferDigest(const std::string& bytes) {
    std::string digest(kDigestSize, '\0');
    DigestBuffer(reinterpret_cast<unsigned char*>(digest.data()),
                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

TEST(DigestTest, EntryDigestFeedsPublishedThenUtf16Texts) {
    struct Case {
        std::int32_t published;
        std::wstring created, modified, name, action;
        std::string fed;
    };
    const Case cases[] = {
        {1, L"ab", L"", L"c", L"d", Bytes({1, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0})},
        {1, L"", L"", L"", L"", Bytes({1, 0, 0, 0})},
        {-2, L"", L"", L"", L"", Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {0x01020304, L"", L"\u00e9", L"", L"\u4e2d", Bytes({4, 3, 2, 1, 0xE9, 0, 0x2D, 0x4E})},
        // Above U+FFFF: the surrogate pair D83D DE00.
        {0, L"", L"", L"\U0001F600", L"", Bytes({0, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE})},
        // A lone surrogate is digested as U+FFFD, as it would be stored.
        {0, L"\xD800", L"", L"", L"", Bytes({0, 0, 0, 0, 0xFD, 0xFF})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(EntryDigest(c.published, c.created, c.modified, c.name, c.action)),
                  Hex(Sha256(c.fed)))
            << "fed " << Hex(c.fed);
    }
}

TEST(DigestTest, EntryDigestHasNoSeparatorsBetweenTexts) {
    EXPECT_EQ(EntryDigest(1, L"ab", L"c", L"", L""), EntryDigest(1, L"a", L"bc", L"", L""));
    EXPECT_EQ(EntryDigest(1, L"", L"", L"Published", L""),
              EntryDigest(1, L"", L"", L"", L"Published"));
}

TEST(DigestTest, BufferDigestIsSha256OfTheBytes) {
    EXPECT_EQ(Hex(BufferDigest("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string bytes = Bytes({0, 1, 0xFF, 'a', 0}) + std::string(100000, 'x');
    EXPECT_EQ(BufferDigest(bytes), Sha256(bytes));
}

// Replaces every run of U+FFFD with one, so the checks below do not depend
// on how many replacement characters one malformed sequence yields.
std::wstring CollapseReplacements(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c != L'\uFFFD' || out.empty() || out.back() != L'\uFFFD') {
            out += c;
        }
    }
    return out;
}

TEST(TextTest, UnencodableCodePointsBecomeReplacementCharacter) {
    const std::wstring invalid[] = {
        std::wstring(1, static_cast<wchar_t>(0xD800)),
        std::wstring(1, static_cast<wchar_t>(0xDFFF)),
        std::wstring(1, static_cast<wchar_t>(0x110000)),
        std::wstring(1, static_cast<wchar_t>(-1)),
    };
    for (const std::wstring& bad : invalid) {
        const std::wstring text = L"a" + bad + L"b";
        SCOPED_TRACE(static_cast<unsigned long>(static_cast<std::uint32_t>(bad[0])));
        EXPECT_EQ(platform::ToUtf8(text), "a\xEF\xBF\xBD" + std::string("b"));
        EXPECT_EQ(platform::ToUtf16Le(text), Bytes({'a', 0, 0xFD, 0xFF, 'b', 0}));
        EXPECT_EQ(platform::FromUtf8(platform::ToUtf8(text)), L"a\uFFFDb");
    }
}

TEST(TextTest, MalformedUtf8ReadsAsReplacementCharacter) {
    const std::string malformed[] = {
        Bytes({0xC0, 0xAF}),              // overlong '/'
        Bytes({0xE0, 0x80, 0xAF}),        // overlong, three bytes
        Bytes({0xF0, 0x80, 0x80, 0xAF}),  // overlong, four bytes
        Bytes({0xE2, 0x82}),              // truncated euro sign
        Bytes({0xF0, 0x9F, 0x98}),        // truncated U+1F600
        Bytes({0x80}),                    // lone continuation byte
        Bytes({0xBF, 0x80}),              // two continuation bytes
        Bytes({0xED, 0xA0, 0x80}),        // encoded surrogate D800
        Bytes({0xF4, 0x90, 0x80, 0x80}),  // U+110000
        Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}),
        Bytes({0xFF}),
    };
    for (const std::string& bad : malformed) {
        SCOPED_TRACE(Hex(bad));
        EXPECT_EQ(CollapseReplacements(platform::FromUtf8("a" + bad + "b")), L"a\uFFFDb");
        EXPECT_EQ(CollapseReplacements(platform::FromUtf8("a" + bad)), L"a\uFFFD");
    }
}

TEST(TextTest, MixedTextRoundTrips) {
    const std::wstring text = L"Zo\u00eb \u4e2d\U0001F600\u007f\u0080\uffff\U0010FFFF!";
    const std::string utf8 = platform::ToUtf8(text);
    EXPECT_EQ(utf8, Bytes({'Z',  'o',  0xC3, 0xAB, ' ',  0xE4, 0xB8, 0xAD, 0xF0, 0x9F, 0x98, 0x80,
                           0x7F, 0xC2, 0x80, 0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF, '!'}));
    EXPECT_EQ(platform::FromUtf8(utf8), text);
    EXPECT_EQ(platform::ToUtf16Le(text),
              Bytes({'Z',  0,    'o', 0,    0xEB, 0,    ' ',  0,    0x2D, 0x4E, 0x3D, 0xD8, 0x00,
                     0xDE, 0x7F, 0,   0x80, 0,    0xFF, 0xFF, 0xFF, 0xDB, 0xFF, 0xDF, '!',  0}));
    EXPECT_EQ(platform::FromUtf8(""), L"");
    EXPECT_EQ(platform::ToUtf8(L""), "");
}

TEST(ExceptionTest, TextNamesTheStep) {
    EXPECT_EQ(Exception(L"305").GetText(), L"NorvakProxy:305");
}

// A step failure is a standard exception: caught as one, its what() is its
// text in UTF-8, and its code is the number the text ends with.
TEST(ExceptionTest, IsAStandardExceptionWithItsCode) {
    for (const int code : {305, 1100, 1705}) {
        const std::string text = "NorvakProxy:" + std::to_string(code);
        try {
            throw Exception(std::to_wstring(code));
        } catch (const std::runtime_error& caught) {
            EXPECT_EQ(caught.what(), text);
            const auto* failure = dynamic_cast<const Exception*>(&caught);
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(platform::ToUtf8(failure->GetText()), caught.what());
            EXPECT_EQ(failure->Code(), code);
            EXPECT_FALSE(failure->Reason());
        }
    }
    EXPECT_EQ(Exception(L"x1").Code(), 0);
    EXPECT_EQ(Exception(L"99999999999").Code(), 0);
}

// A reason belongs to the throw that gave it, and stays out of the text.
TEST(ExceptionTest, AReasonIsThisThrowsOwn) {
    const std::error_code missing(ENOENT, std::generic_category());
    for (const std::error_code reason : {missing, std::error_code(), missing}) {
        try {
            FailAt<305>(reason);
        } catch (const std::exception& caught) {
            EXPECT_STREQ(caught.what(), "NorvakProxy:305");
            const auto& failure = dynamic_cast<const Exception&>(caught);
            EXPECT_EQ(failure.GetText(), L"NorvakProxy:305");
            EXPECT_EQ(failure.Reason(), reason);
        }
    }
}

// The README's "Step codes" table: for each operation (the first code span
// of a row's second column), the codes its rows list.
std::map<std::string, std::set<int>> ReadmeStepCodes() {
    std::ifstream readme(NORVAK_README);
    std::string line;
    while (std::getline(readme, line) && line != "## Step codes") {
    }
    std::map<std::string, std::set<int>> codes;
    while (std::getline(readme, line) && line.rfind("## ", 0) != 0) {
        const std::size_t split = line.find(" | ");
        const std::size_t span = line.find('`', split);
        if (line.rfind("| ", 0) != 0 || split == std::string::npos || span == std::string::npos) {
            continue;
        }
        const std::string operation = line.substr(span + 1, line.find('`', span + 1) - span - 1);
        std::istringstream numbers(line.substr(2, split - 2));
        std::string number;
        while (std::getline(numbers, number, ',')) {
            codes[operation].insert(std::stoi(number));
        }
    }
    return codes;
}

// The table of step codes, by operation, without or with its retired codes.
std::map<std::string, std::set<int>> TableStepCodes(bool retired) {
    std::map<std::string, std::set<int>> codes;
    for (const step::Row& row : step::kRows) {
        if (row.retired == retired) {
            codes[row.operation].insert(row.value);
        }
    }
    return codes;
}

// Any drift between the table and the README's rows fails here.
TEST(StepCodesTest, TheReadmeListsEachOperationsCodesAsTheTable) {
    const std::map<std::string, std::set<int>> readme = ReadmeStepCodes();
    EXPECT_EQ(readme, TableStepCodes(false));
    for (const auto& [operation, retired] : TableStepCodes(true)) {
        for (const auto& [_, listed] : readme) {
            for (const int code : retired) {
                EXPECT_EQ(listed.count(code), 0u) << code << " is retired";
            }
        }
    }
}

TEST(StepCodesTest, NamesAreUniqueAndARetiredCodeIsOnlyRetired) {
    std::set<std::string> names;
    std::map<int, std::set<bool>> retired;
    for (const step::Row& row : step::kRows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        retired[row.value].insert(row.retired);
    }
    for (const auto& [code, states] : retired) {
        EXPECT_EQ(states.size(), 1u) << code;
    }
}

TEST(StepCodesTest, EveryStepCodeIsDescribedAndNoRetiredOne) {
    const std::string unknown = DescribeCode(0);
    EXPECT_EQ(DescribeCode(999), unknown);
    EXPECT_EQ(DescribeCode(-1), unknown);
    std::set<int> codes;
    std::set<std::string> texts;
    for (const step::Row& row : step::kRows) {
        const std::string text = DescribeCode(row.value);
        if (row.retired) {
            EXPECT_EQ(text, unknown) << row.name;
            continue;
        }
        EXPECT_NE(text, unknown) << row.name;
        codes.insert(row.value);
        texts.insert(text);
    }
    // No two steps share a description.
    EXPECT_EQ(texts.size(), codes.size());
}

TEST(ExceptionTest, FailAtThrowsTheSameTextEveryTime) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            FailAt<305>();
        } catch (Exception& caught) {
            EXPECT_EQ(caught.GetText(), L"NorvakProxy:305");
            // Changing what was caught must not reach the next failure.
            caught = Exception(L"999");
        }
    }
}

template <typename Operation>
std::wstring NorvakTextOf(Operation&& operation) {
    try {
        operation();
    } catch (const Exception& e) {
        return e.GetText();
    }
    return L"(nothing thrown)";
}

TEST(ExceptionTest, AtStepTurnsOnlyStorageFailuresIntoItsCode) {
    EXPECT_EQ(NorvakTextOf([] { AtStep<610>([]() -> void { throw SQLite::Exception("x", 1); }); }),
              L"NorvakProxy:610");
    // A failure of an inner step keeps the inner code.
    EXPECT_EQ(NorvakTextOf([] { AtStep<610>([] { FailAt<305>(); }); }), L"NorvakProxy:305");
    // Anything else passes through as it is, not as the step's failure.
    EXPECT_THAT([] { AtStep<610>([]() -> void { throw std::runtime_error("y"); }); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("y")));
    EXPECT_EQ(AtStep<610>([] { return 42; }), 42);
}

// Every file in `folder` with its bytes.
std::map<std::string, std::vector<unsigned char>> FolderContents(const fs::path& folder) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        files[item.path().filename().string()] = test::ReadBytes(item.path());
    }
    return files;
}

TEST(KeysTest, PrefixComesFromTheEnvironmentAndKeyWaitsForInitialisation) {
    EXPECT_EQ(GetKeyPrefix(), L"abcdefg");
    // Nothing in this program initialises the library.
    EXPECT_EQ(GetKey(), L"");
}

// Until a database key is set, every operation fails at its opening step
// and leaves the folder as it was: no file is made and none is written. The
// record file is empty, which reads as an empty database under any key or
// none, so a write would show in it.
TEST(KeysTest, NoOperationRunsBeforeTheKeyIsSet) {
    test::TempFolder tmp;
    const auto file = [&](const char* name) { return tmp.File(name); };
    for (const char* name : {"record.nvk", "audit.log"}) {
        test::WriteBytes(tmp.path() / name, {});
    }
    test::WriteBytes(tmp.path() / "foreign.txt", {'t', 'e', 'x', 't'});
    // An audit log that is there is chosen without being opened.
    ASSERT_EQ(CreateAuditLog(file("audit.log")), 1);
    const auto record = [&] {
        Record existing;
        existing.Path = file("record.nvk");
        return existing;
    };
    const std::pair<int, std::function<void()>> cases[] = {
        {100, [&] { Initialize(L"", file("new.log")); }},
        {100, [&] { CreateAuditLog(file("new.log")); }},
        {200, [&] { LogEvent(L"event", 1); }},
        {305, [&] { Record(file("new.nvk"), false); }},
        {305, [&] { Record(file("record.nvk"), true); }},
        {1000, [&] { record().CreateBlankEntry(); }},
        {600,
         [&] {
             record().Save({1, 2, 3});
         }},
        {700, [&] { (void)record().Load(false); }},
        {800, [&] { record().Publish(); }},
        {400, [&] { (void)record().Verify(); }},
        {500, [&] { (void)record().Verify(1); }},
        {1100, [&] { record().Export(file("new.nvk")); }},
        {1100, [&] { record().Import(file("foreign.txt")); }},
        {1100, [&] { record().Import(file("audit.log")); }},
        {100, [&] { Record(file("new.nvk"), record()); }},
        {1400, [&] { (void)record().GetOwner(); }},
    };
    const auto before = FolderContents(tmp.path());
    for (const auto& [code, operation] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(test::ThrownText(operation), "NorvakProxy:" + std::to_string(code));
        EXPECT_EQ(FolderContents(tmp.path()), before);
        EXPECT_EQ(GetKey(), L"");
    }
}

TEST(KeysTest, OnlyTheFirst32PasswordBytesCount) {
    const std::string password = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    ASSERT_EQ(password.size(), 40u);
    EXPECT_EQ(storage::DeriveKey(password), storage::DeriveKey(password.substr(0, 32)));
    EXPECT_NE(storage::DeriveKey(password), storage::DeriveKey(password.substr(0, 31)));
}

TEST(KeyMemoryTest, WipedKeyTextReadsZeroWhenItsScopeEnds) {
    std::wstring key = L"abcdefgsecret";
    { platform::Wiped wipe(key); }
    EXPECT_EQ(key, std::wstring(13, L'\0'));
}

// The VmFlags of the mapping of this process that holds `address`.
std::string MappingFlags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inMapping = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream header(line);
        if (header >> std::hex >> start >> dash >> end && dash == '-') {
            inMapping = start <= at && at < end;
        } else if (inMapping && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return "";
}

TEST(KeyMemoryTest, PageCipherLivesOnPagesLeftOutOfCoreDumps) {
    const auto cipher = std::make_unique<storage::PageCipher>(storage::DeriveKey("abcdefgsecret"));
    EXPECT_NE(MappingFlags(cipher.get()).find(" dd "), std::string::npos)
        << MappingFlags(cipher.get());
}

// What the last release of key memory left behind.
std::size_t releasedSize = 0;
bool releasedAllZero = false;

TEST(KeyMemoryTest, ReleasedPageCipherReadsZero) {
    platform::testing::SetKeyMemoryReleaseHook([](const unsigned char* data, std::size_t size) {
        releasedSize = size;
        releasedAllZero = std::all_of(data, data + size, [](unsigned char b) { return b == 0; });
    });
    auto cipher = std::make_unique<storage::PageCipher>(storage::DeriveKey("abcdefgsecret"));
    cipher.reset();
    platform::testing::SetKeyMemoryReleaseHook(nullptr);
    EXPECT_EQ(releasedSize, sizeof(storage::PageCipher));
    EXPECT_TRUE(releasedAllZero);
}

TEST(CoreDumpTest, DisabledCoreDumpsLeaveNoLimitAndNoDumpableProcess) {
    // In a child, so that this test program stays as it was.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        platform::DisableCoreDumps();
        rlimit core{};
        const bool none = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 &&
                          core.rlim_max == 0 && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        ::_exit(none ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(UserProxyTest, NamesTheEffectiveUserOnComputerCompid) {
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    UserProxy user;
    EXPECT_EQ(user.UserName, platform::FromUtf8(entry->pw_name));
    EXPECT_EQ(user.ComputerID, L"compid");
}

std::vector<std::string> FolderListing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary file is named after the file it serves, private, empty and
// locked while its maker holds it; its name, and the journals SQLite names
// after it, fit in NAME_MAX, cut where a character starts.
TEST(FilesTest, TemporaryFileIsNamedAfterItsFileNewPrivateEmptyAndLocked) {
    test::TempFolder tmp;
    const std::string folder = tmp.path().string() + "/";
    std::string longName;
    while (longName.size() < 250) {
        longName += "\xC3\xA9";  // two bytes each
    }
    const struct {
        std::string served;
        std::string prefix;
    } cases[] = {
        {folder + "r.nvk", folder + ".r.nvk.norvak-"},
        {folder + "e.nvk", folder + ".e.nvk.norvak-"},
        {folder + longName.substr(0, 250), folder + "." + longName.substr(0, 228) + ".norvak-"},
        {folder + "a" + longName.substr(0, 249),
         folder + ".a" + longName.substr(0, 226) + ".norvak-"},
    };
    for (const auto& c : cases) {
        platform::TemporaryFile first(c.served);
        platform::TemporaryFile second(c.served);
        ASSERT_FALSE(first.error() || second.error()) << c.served;
        EXPECT_NE(first.path(), second.path());
        for (const platform::TemporaryFile* made : {&first, &second}) {
            EXPECT_EQ(made->path().rfind(c.prefix, 0), 0u) << made->path();
            EXPECT_EQ(made->path().size(), c.prefix.size() + 6) << made->path();
            EXPECT_LE(made->path().size() - folder.size() + std::string("-mj012345678").size(),
                      std::size_t{NAME_MAX});
            struct stat info {};
            ASSERT_EQ(::stat(made->path().c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            EXPECT_EQ(info.st_size, 0);
            // Held: nobody may take it for abandoned.
            EXPECT_FALSE(platform::AbandonedFile::Claim(made->path())) << made->path();
        }
    }
    EXPECT_EQ(FolderListing(tmp.path()), std::vector<std::string>{});
    // Kept, it stays, and its lock is let go of.
    std::string kept;
    {
        platform::TemporaryFile made(folder + "r.nvk");
        kept = made.path();
        made.Keep();
        EXPECT_TRUE(platform::AbandonedFile::Claim(kept));
    }
    EXPECT_TRUE(fs::exists(kept));
}

TEST(FilesTest, TemporaryFileInAFolderThatCannotTakeOneIsNothing) {
    test::TempFolder tmp;
    test::WriteBytes(tmp.path() / "file", {1, 2, 3});
    const std::string folders[] = {
        tmp.path().string() + "/missing/",
        tmp.path().string() + "/file/",  // not a folder
        "/proc/",                        // refuses new files, even to root
    };
    for (const std::string& folder : folders) {
        EXPECT_TRUE(platform::TemporaryFile(folder + "r.nvk").error()) << folder;
    }
    // The system's reason comes along.
    EXPECT_EQ(platform::TemporaryFile(folders[0] + "r.nvk").error(),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(platform::TemporaryFile(folders[1] + "r.nvk").error(), std::errc::not_a_directory);
    if (::geteuid() != 0) {
        fs::create_directory(tmp.path() / "locked");
        fs::permissions(tmp.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(platform::TemporaryFile((tmp.path() / "locked" / "r.nvk").string()).error());
        fs::permissions(tmp.path() / "locked", fs::perms::owner_all);
    }
    EXPECT_EQ(FolderListing(tmp.path()), std::vector<std::string>{"file"});
}

// A file made beside others may be swapped for a link by someone who can
// write to the folder: neither permissions nor a sync go through the link.
TEST(FilesTest, PermissionsAndSyncsNeverGoThroughALink) {
    test::TempFolder tmp;
    const fs::path target = tmp.path() / "target";
    const fs::path link = tmp.path() / "link";
    test::WriteBytes(target, {1});
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, link);
    EXPECT_EQ(platform::SetPermissions(link.string(), 0777), std::errc::operation_not_supported);
    // A file that replaces the link takes nothing from what it points to, a
    // set-user-id file included: the link is not replaced at all.
    fs::permissions(target, fs::perms(04755));
    EXPECT_EQ(platform::ReplacementMode(link.string()).error(),
              std::errc::too_many_symbolic_link_levels);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(platform::SyncFile(link.string()), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(platform::SyncFile(target.string()), std::error_code());
}

}  // namespace
}  // namespace Norvak
