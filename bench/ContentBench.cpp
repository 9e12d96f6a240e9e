// Large content: the time of each record operation as a ratio to its floor,
// and its peak memory growth as a ratio to the content size, for content of
// 1, 64 and 256 MiB. The floor is what any implementation of the file
// format must spend on the same bytes in the same run: SHA-256 where the
// operation digests, AES-128-CBC in the direction(s) it ciphers, and, where
// it writes, one sequential write of that many bytes with fdatasync in the
// same folder. The structure check that every read makes first is measured
// on its own against SHA-256 of the content.
//
//   norvak_content_bench [FOLDER [RUNS]]
//     FOLDER: where the files go (default: the system's temporary folder)
//     RUNS: how many times each is measured (default 3); medians are shown
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "storage/Database.h"
#include "storage/StructureCheck.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident memory in bytes: the current value or the peak since the last
// ResetPeak.
std::size_t Resident(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::string(field).size())) * 1024;
        }
    }
    return 0;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
    double seconds;
    double memoryGrowth;
};

// Runs `work` once and measures its time and its peak memory growth.
Measure Run(const std::function<void()>& work) {
    const std::size_t before = Resident("VmRSS:");
    ResetPeak();
    const double seconds = Seconds(work);
    const std::size_t peak = Resident("VmHWM:");
    return {seconds, static_cast<double>(peak > before ? peak - before : 0)};
}

double Sha256(const Bytes& data) {
    return Seconds([&] {
        unsigned char digest[32];
        CryptoPP::SHA256().CalculateDigest(digest, data.data(), data.size());
    });
}

double Encrypt(const Bytes& data, Bytes& out) {
    const unsigned char key[16] = {1}, iv[16] = {2};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key, sizeof key, iv);
    return Seconds([&] { cipher.ProcessData(out.data(), data.data(), data.size()); });
}

double Decrypt(const Bytes& data, Bytes& out) {
    const unsigned char key[16] = {1}, iv[16] = {2};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key, sizeof key, iv);
    return Seconds([&] { cipher.ProcessData(out.data(), data.data(), data.size()); });
}

double WriteAndSync(const fs::path& path, const Bytes& data) {
    const double seconds = Seconds([&] {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (std::size_t done = 0; done < data.size();) {
            ssize_t put = ::write(fd, data.data() + done, data.size() - done);
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        ::fdatasync(fd);
        ::close(fd);
    });
    fs::remove(path);
    return seconds;
}

// The ratios of every run of one operation at one size.
struct Ratios {
    std::vector<double> time;
    std::vector<double> memory;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Bytes MakeContent(std::size_t size) {
    Bytes content(size);
    std::uint32_t x = 7;
    for (auto& byte : content) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(x >> 24);
    }
    return content;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const fs::path folder = base / "norvak-content-bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto wide = [](const fs::path& path) { return Norvak::platform::FromUtf8(path.string()); };
    Norvak::Initialize(L"bench", wide(folder / "audit.log"));

    std::printf("%d runs; medians, with the range of time/floor\n\n", runs);
    for (std::size_t mebibytes : {1, 64, 256}) {
        const std::size_t size = mebibytes << 20;
        std::vector<std::pair<std::string, Ratios>> results;
        auto record = [&](const char* operation, const Measure& measure, double floor) {
            auto found = std::find_if(results.begin(), results.end(),
                                      [&](const auto& entry) { return entry.first == operation; });
            if (found == results.end()) {
                found = results.insert(results.end(), {operation, Ratios{}});
            }
            found->second.time.push_back(measure.seconds / floor);
            found->second.memory.push_back(measure.memoryGrowth / static_cast<double>(size));
        };
        for (int run = 0; run < runs; ++run) {
            Bytes content = MakeContent(size);
            Bytes scratch(size);
            const double sha = Sha256(content);
            const double encrypt = Encrypt(content, scratch);
            const double decrypt = Decrypt(content, scratch);
            const double write = WriteAndSync(folder / "floor.bin", content);
            scratch = Bytes();

            Norvak::Record file(wide(folder / "record.nvk"), true);
            file.Save(content);  // the first save grows the file
            // Each measured save stores a new version, every page of it
            // changed: first one of another length (a new row, the old one
            // freed), then one of the same length (rewritten in place, its old
            // pages journaled first).
            auto changeEveryPage = [&] {
                for (std::size_t at = 0; at < content.size(); at += 512) {
                    content[at] ^= 0x5a;
                }
            };
            changeEveryPage();
            content.pop_back();
            record("Record::Save new size", Run([&] { file.Save(content); }),
                   sha + encrypt + write);
            changeEveryPage();
            record("Record::Save same size", Run([&] { file.Save(content); }),
                   sha + encrypt + write);
            record("Record::Load(false)", Run([&] { (void)file.Load(false); }), sha + decrypt);
            record("Record::Verify()", Run([&] { (void)file.Verify(); }), sha + decrypt);
            record("Record::Publish", Run([&] { file.Publish(); }), decrypt + encrypt + write);
            // The check of its structure that every read of a file makes
            // first, on its own, against hashing the content once: the file
            // holds it twice now, as the version and as the working copy.
            record("structure check", Run([&] {
                       SQLite::Database database = Norvak::storage::OpenDatabase(
                           file.Path, Norvak::GetKey(), Norvak::storage::Access::ReadOnly);
                       (void)Norvak::storage::CheckStructure(database);
                   }),
                   sha);
            {
                std::ofstream(folder / "scan.bin", std::ios::binary)
                    .write(reinterpret_cast<const char*>(content.data()),
                           static_cast<std::streamsize>(content.size()));
            }
            content = Bytes();
            Norvak::Record target(wide(folder / "target.nvk"), true);
            record("foreign import", Run([&] { target.Import(wide(folder / "scan.bin")); }),
                   sha + encrypt + write);
            // The export holds the published version and the working copy,
            // each of the content's size; the target takes them in place of
            // the foreign import's entry. Its floor reads, ciphers and writes
            // both once.
            file.Export(wide(folder / "export.nvk"));
            record("own-format import", Run([&] { target.Import(wide(folder / "export.nvk")); }),
                   2 * (decrypt + encrypt + write));
        }
        for (const auto& [operation, ratios] : results) {
            std::printf("%-24s %4zu MiB  time/floor %5.2f (%4.2f-%4.2f)  memory/size %5.2f\n",
                        operation.c_str(), mebibytes, Median(ratios.time),
                        *std::min_element(ratios.time.begin(), ratios.time.end()),
                        *std::max_element(ratios.time.begin(), ratios.time.end()),
                        Median(ratios.memory));
        }
        std::printf("\n");
    }
    fs::remove_all(folder);
}
