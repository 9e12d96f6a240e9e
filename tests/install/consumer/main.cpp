// A program built against the installed library: makes a record file,
// publishes a version and verifies it.
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::string folder = argv[1];
    const std::wstring root(folder.begin(), folder.end());
    try {
        Norvak::Initialize(L"app", root + L"/audit.log");
        Norvak::Record record(root + L"/record.nvk", true);
        record.Save({1, 2, 3});
        record.Publish();
        return record.Verify() == 0 && record.Load(true).size() == 3 ? 0 : 1;
    } catch (const Norvak::Exception& failure) {
        std::fprintf(stderr, "%ls\n", failure.GetText().c_str());
        return 1;
    }
}
