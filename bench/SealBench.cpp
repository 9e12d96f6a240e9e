// The cost of seals on a record file of 1,000 published versions:
// `Record::Seal` of the newest version (its audit event and durable commit
// included), and `Record::CheckSeals` of every seal, with and without a
// trust list, once 1 and once 100 of the versions are sealed. A check
// reads the published versions' stored digests and fields once, never their
// contents, so its cost grows with the versions and the seals, not with the
// contents' size.
//
//   cmake --build build --target norvak_seal_bench
//   build/bench/norvak_seal_bench [REPETITIONS [FOLDER]]
//     REPETITIONS: runs measured of each (default 20)
//     FOLDER: where the files go (default: the system's temporary folder)
//
// The signing key is made with ssh-keygen (openssh-client) at start.
#include <norvak/AuditLog.h>
#include <norvak/Exception.h>
#include <norvak/Record.h>
#include <norvak/Seal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kVersions = 1000;
constexpr wchar_t kPrincipal[] = L"alice@example.com";

// The median of `runs` timings of `work`, in milliseconds.
double MedianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

int Run(int repetitions, const fs::path& folder) {
    const fs::path key = folder / "seal-key";
    if (std::system(
            ("ssh-keygen -q -t ed25519 -N '' -C bench -f '" + key.string() + "'").c_str()) != 0) {
        std::fprintf(stderr, "ssh-keygen made no key\n");
        return 1;
    }
    const Norvak::SigningKey signer = Norvak::SigningKey::Open(key, {});
    std::ofstream(folder / "allowed_signers")
        << "alice@example.com " << signer.PublicKeyLine() << "\n";
    const Norvak::TrustList trust = Norvak::TrustList::Open(folder / "allowed_signers");

    Norvak::Initialize(L"hij", Norvak::platform::FromUtf8((folder / "audit.log").string()));
    Norvak::Record record(Norvak::platform::FromUtf8((folder / "record.nvk").string()), true);
    const Clock::time_point built = Clock::now();
    for (int version = 1; version <= kVersions; ++version) {
        record.Save(std::vector<unsigned char>(1024, static_cast<unsigned char>(version)));
        record.Publish();
    }
    std::printf("record of %d published versions of 1 KiB made in %.1f s\n", kVersions,
                std::chrono::duration<double>(Clock::now() - built).count());

    // A Save, one durable write with its event as a seal is, for scale.
    const std::vector<unsigned char> content(1024, 0x5a);
    const double save = MedianMs(repetitions, [&] { record.Save(content); });
    const double seal =
        MedianMs(repetitions, [&] { record.Seal(0, L"approved", L"bench", kPrincipal, signer); });
    // One seal on every tenth version, so that 100 + repetitions seals are checked.
    for (int version = 10; version <= kVersions; version += 10) {
        record.Seal(version, L"reviewed", L"bench", kPrincipal, signer);
    }
    const std::size_t seals = record.Seals().size();
    const double trusted = MedianMs(repetitions, [&] { (void)record.CheckSeals(&trust); });
    const double untrusted = MedianMs(repetitions, [&] { (void)record.CheckSeals(nullptr); });
    const double listed = MedianMs(repetitions, [&] { (void)record.Seals(); });
    const double verified = MedianMs(repetitions, [&] { (void)record.Verify(); });

    const std::string count = std::to_string(seals) + " seals";
    const std::pair<std::string, double> rows[] = {
        {"Seal of the newest version", seal},
        {"Save of 1 KiB (for scale: one durable write)", save},
        {"CheckSeals with a trust list, " + count, trusted},
        {"CheckSeals without a list, " + count, untrusted},
        {"Seals (read only), " + count, listed},
        {"Verify (for scale: hashes every content)", verified},
    };
    std::printf("%-46s %10s\n", "operation (median)", "ms");
    for (const auto& [name, ms] : rows) {
        std::printf("%-46s %10.2f\n", name.c_str(), ms);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path folder = base / ("norvak-seal-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int status = 1;
    try {
        status = Run(repetitions, folder);
    } catch (const Norvak::Exception& failure) {
        std::fprintf(stderr, "failed: %s (%s)\n", failure.what(),
                     Norvak::platform::ToUtf8(failure.Finding()).c_str());
    }
    fs::remove_all(folder);
    return status;
}
