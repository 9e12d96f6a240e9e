// The small-operation cost: the test driver's record scenario end to end
// (create, save, load, publish three times, verify, export, three imports
// and the direct re-key), many runs in one process. Run it under
// `perf record` or `strace -c` to split the time between cryptography,
// SQLite and syncing to disk.
//
//   norvak_scenario_bench [RUNS] [FOLDER]
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Text.h"
#include "storage/Database.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    // Without an argument, 30 scenarios are run.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    const fs::path folder =
        (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "norvak-scenario-bench";
    // The folder is emptied at start, so files from an earlier bench run do not change what Create
    // and Import find.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // A plain text file, imported at the first Import below as a file that is not a record
    // database.
    std::ofstream(folder / "test.protocol") << "fixture\n";
    auto path = [&](const char* name) {
        return Norvak::platform::FromUtf8((folder / name).string());
    };
    const std::vector<unsigned char> content = {10, 11, 12, 13, 14};

    // The clock covers every run, but not the folder setup above it.
    const auto start = std::chrono::steady_clock::now();
    try {
        for (int run = 0; run < runs; ++run) {
            // Removing the log before each Initialize keeps the log from growing across runs.
            fs::remove(folder / "audit.log");
            Norvak::Initialize(L"hij", path("audit.log"));
            Norvak::Record record;
            record.Create(path("record.nvk"), true);
            (void)record.GetOwner();
            record.Save(content);
            (void)record.Load(false);
            // Nothing is published yet, so this Load may throw; it is caught so the run goes on.
            try {
                (void)record.Load(true);
            } catch (const Norvak::Exception&) {
            }
            for (int version = 0; version < 3; ++version) {
                record.Publish();
                // Between publishes, the working copy is saved again from the loaded published
                // content, so the second and third publishes have a saved copy before them; after
                // the third, no save follows.
                if (version < 2) {
                    record.Save(record.Load(true));
                }
            }
            (void)record.Load(false);
            (void)record.Verify();
            (void)record.Verify(1);
            (void)record.Verify(2);
            // The export is imported once as it is, then re-keyed and imported again.
            record.Export(path("record.nvk.exp"));
            Norvak::Record imported;
            imported.Create(path("record.nvk.imp"), true);
            imported.Import(path("test.protocol"));
            imported.Import(path("record.nvk.exp"));
            {
                SQLite::Database exported =
                    Norvak::storage::OpenDatabase(path("record.nvk.exp"), Norvak::GetKeyPrefix());
                Norvak::storage::Rekey(exported, L"");
            }
            imported.Import(path("record.nvk.exp"));
        }
    } catch (const Norvak::Exception& failure) {
        // GetText gives a wide string, hence %ls.
        std::fprintf(stderr, "%ls\n", failure.GetText().c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d scenarios, %.1f ms each\n", runs, 1000 * seconds / runs);
    // Reached only when every run succeeded; the early return leaves the folder in place.
    fs::remove_all(folder);
}
