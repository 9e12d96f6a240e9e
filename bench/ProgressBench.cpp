// The cost of telling a progress callback (norvak/Progress.h) how far a
// large export is: Record::Export of one record file holding 256 MiB of
// content (a published version and the working copy made from it), without
// a callback and with one that does nothing, taking turns; medians.
//
//   norvak_progress_bench [FOLDER [RUNS]]
//     FOLDER: where the files go (default: the system's temporary folder)
//     RUNS: how many times each is measured (default 5)
#include <norvak/AuditLog.h>
#include <norvak/Progress.h>
#include <norvak/Record.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) / "norvak-progress-bench";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    fs::remove_all(folder);
    fs::create_directories(folder);
    Norvak::Initialize(L"hij", (folder / "audit.log").wstring());
    Norvak::Record record((folder / "record.nvk").wstring(), true);
    std::vector<unsigned char> content(256 << 20);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    record.Save(content);
    record.Publish();
    const std::wstring destination = (folder / "export.nvk").wstring();
    std::uint64_t calls = 0;
    const Norvak::ProgressCallback counting = [&](std::uint64_t, std::uint64_t) { ++calls; };
    std::vector<double> without, with;
    for (int run = 0; run < runs; ++run) {
        for (const bool told : {false, true}) {
            const auto start = Clock::now();
            told ? record.Export(destination, counting) : record.Export(destination);
            (told ? with : without)
                .push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    std::printf(
        "export of 2 x 256 MiB, median of %d: %.3f s without a callback, %.3f s with one "
        "(%.3f), %llu calls a run\n",
        runs, Median(without), Median(with), Median(with) / Median(without),
        static_cast<unsigned long long>(calls / runs));
    fs::remove_all(folder);
    return 0;
}
