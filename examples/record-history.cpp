// record-history: a small program built against an installed Norvak.
//
//   record-history FOLDER
//
// Makes the record file FOLDER/report.nvk (its events go to the audit log
// FOLDER/audit.log), saves and publishes two versions, reads the first back,
// verifies the file and prints its history. Exit status 0 when every digest
// matches, 1 when an operation fails or a digest does not match, 2 on a
// wrong command line.
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>
#include <norvak/Text.h>
#include <norvak/Version.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Text(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// One line per entry: id, published or not, last change (UTC), user, content
// size and whether both of its digests match.
void PrintHistory(const Norvak::Record& record) {
    std::printf("%-3s %-9s %-19s %-12s %5s  %s\n", "id", "published", "modified", "user", "size",
                "digests");
    for (const Norvak::EntryInfo& entry : record.History()) {
        const std::string size = entry.contentSize ? std::to_string(*entry.contentSize) : "-";
        std::printf("%-3lld %-9s %-19s %-12s %5s  %s\n", static_cast<long long>(entry.id),
                    entry.published ? "yes" : "no", Norvak::ToUtf8(entry.modified).c_str(),
                    Norvak::ToUtf8(entry.user).c_str(), size.c_str(),
                    entry.Passed() ? "ok" : "FAILED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record-history FOLDER\n");
        return 2;
    }
    // The library running and the headers compiled against: with a shared
    // library they differ when another version was installed since.
    std::printf("Norvak %s (built against %s)\n", Norvak::Version(), NORVAK_VERSION_STRING);
    const std::wstring folder = Norvak::FromUtf8(argv[1]);
    try {
        // Once, first: the key part this application adds to the
        // installation's key prefix, and the audit log the events go to.
        Norvak::Initialize(L"record-history", folder + L"/audit.log");
        Norvak::Record record(folder + L"/report.nvk", true);  // replaces any file there

        record.Save(Bytes("First draft.\n"));
        record.Publish();
        const std::wstring action = L"Reviewed";
        record.Save(Bytes("Second draft, reviewed.\n"), &action);
        record.Publish();
        std::printf("First published version: %s", Text(record.Load(true)).c_str());

        const int verdict = record.Verify();
        std::printf("Verify: %s\n", verdict == 0   ? "every digest matches"
                                    : verdict == 1 ? "a content digest does not match"
                                                   : "a field digest does not match");
        PrintHistory(record);
        return verdict == 0 ? 0 : 1;
    } catch (const Norvak::Exception& failure) {
        // The text names the step that failed: "NorvakProxy:" and its code.
        std::fprintf(stderr, "record-history: %s\n", Norvak::ToUtf8(failure.GetText()).c_str());
    } catch (const std::exception& failure) {
        // A storage failure outside the library's coded steps.
        std::fprintf(stderr, "record-history: %s\n", failure.what());
    }
    return 1;
}
