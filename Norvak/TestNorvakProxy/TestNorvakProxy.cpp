// TestNorvakProxy: runs the library through one fixed record scenario on the
// fixed paths under the driver's root folder, checks every result and ends
// with "TESTs COMPLETED". Exit status: 0 after a full run, 1 after a handled
// failure, 2 when a check fails or an unexpected exception ends the run.
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <norvak/UserProxy.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "platform/Text.h"
#include "storage/Database.h"

#ifndef NORVAK_DRIVER_ROOT
#error "NORVAK_DRIVER_ROOT must be defined by the build"
#endif
#ifndef NORVAK_DEFAULT_APP_KEY
#error "NORVAK_DEFAULT_APP_KEY must be defined by the build"
#endif

namespace {

using Norvak::platform::FromUtf8;
using Norvak::platform::ToUtf8;

constexpr int kHandledFailure = 1;
constexpr int kRunAborted = 2;

// Console lines are written as UTF-8.
void Print(const char* format, const std::wstring& first = {}, const std::wstring& second = {}) {
    std::printf(format, ToUtf8(first).c_str(), ToUtf8(second).c_str());
    std::fflush(stdout);
}

// A check of the run: stays active in every build type.
#define CHECK(condition)                                 \
    do {                                                 \
        if (!(condition)) {                              \
            CheckFailed(#condition, __FILE__, __LINE__); \
        }                                                \
    } while (false)

[[noreturn]] void CheckFailed(const char* text, const char* file, int line) {
    std::fflush(stdout);
    std::fprintf(stderr, "Check failed: %s, file %s, line %d\n", text, file, line);
    std::exit(kRunAborted);
}

// The console set-up: the user's locale, or UTF-8 when it is not available.
bool StartPlatform() {
    return std::setlocale(LC_ALL, "") != nullptr || std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

// The application key part: the environment replaces the built-in default.
std::wstring ApplicationKeyPart() {
    const char* configured = std::getenv("NORVAK_APP_KEY");
    return FromUtf8(configured != nullptr ? configured : NORVAK_DEFAULT_APP_KEY);
}

int Run() {
    if (!StartPlatform()) {
        Print("Fatal Error: MFC initialization failed\n");
        Print("TESTs COMPLETED\n");
        return kHandledFailure;
    }

    const UserProxy user;
    Print("Username: %s \n", user.UserName);
    Print("ComputerID: %s \n", user.ComputerID);

    const std::wstring root = FromUtf8(NORVAK_DRIVER_ROOT);
    std::wstring fn = root + L"audit/audit.log";
    // A missing audit log is nothing to remove; one that stays is an error.
    if (Norvak::platform::FileExists(ToUtf8(fn)) && Norvak::platform::RemoveFile(ToUtf8(fn))) {
        Print("Sharing Error: couldn't remove file: %s\n", fn);
        return kHandledFailure;
    }

    try {
        Norvak::Initialize(ApplicationKeyPart(), fn);
    } catch (const Norvak::Exception& failure) {
        Print("%s", failure.GetText());
        return kHandledFailure;
    }

    fn = root + L"protocol/dbdtest.protocolnv";
    Norvak::Record MyRecord;
    try {
        MyRecord.Create(fn, true);
    } catch (const Norvak::Exception& failure) {
        Print("Error creating file: %s *** %s\n", fn, failure.GetText());
        return kHandledFailure;
    }
    const std::wstring Owner = MyRecord.GetOwner();

    const unsigned char RawData[] = {10, 11, 12, 13, 14};
    const std::vector<unsigned char> SaveData(std::begin(RawData), std::end(RawData));
    MyRecord.Save(SaveData);
    std::vector<unsigned char> LoadData = MyRecord.Load(false);
    CHECK(LoadData == SaveData);

    bool gotExc = false;
    try {
        LoadData = MyRecord.Load(true);
    } catch (const Norvak::Exception&) {
        gotExc = true;
    }
    CHECK(gotExc);

    MyRecord.Publish();
    LoadData = MyRecord.Load(true);
    MyRecord.Save(LoadData);
    MyRecord.Publish();
    MyRecord.Save(LoadData);
    MyRecord.Publish();

    gotExc = false;
    try {
        LoadData = MyRecord.Load(false);
    } catch (const Norvak::Exception&) {
        gotExc = true;
    }
    CHECK(!gotExc);

    CHECK(MyRecord.Verify() == 0);
    CHECK(MyRecord.Verify(1) == 0);
    CHECK(MyRecord.Verify(2) == 0);

    const std::wstring ExportFN = root + L"protocol/dbdtest.protocolnv.exp";
    MyRecord.Export(ExportFN);

    const std::wstring ImportFN = root + L"protocol/dbdtest.protocolnv.imp";
    Norvak::Record ImportedRecord;
    try {
        ImportedRecord.Create(ImportFN, true);
    } catch (const Norvak::Exception& failure) {
        Print("Error creating file: %s *** %s\n", ImportFN, failure.GetText());
        return kHandledFailure;
    }
    ImportedRecord.Import(root + L"test.protocol");
    ImportedRecord.Import(ExportFN);

    // Remove the export's encryption directly: it then reads as a plain
    // record file, which the next import takes without a key.
    {
        SQLite::Database exported = Norvak::storage::OpenDatabase(ExportFN, Norvak::GetKeyPrefix());
        Norvak::storage::Rekey(exported, L"");
    }
    ImportedRecord.Import(ExportFN);

    Print("TESTs COMPLETED\n");
    return 0;
}

}  // namespace

int main() {
    // Failures of unguarded steps end the run before the closing line.
    try {
        return Run();
    } catch (const Norvak::Exception& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "Unexpected failure: %s\n", ToUtf8(failure.GetText()).c_str());
    } catch (const std::exception& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "Unexpected failure: %s\n", failure.what());
    }
    return kRunAborted;
}
