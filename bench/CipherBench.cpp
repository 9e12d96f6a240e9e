// Throughput of the page cipher next to its floor: plain AES-128-CBC under
// one key over the same bytes. What the page cipher adds per page (the page
// key and IV, the key schedule) is the difference.
#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/vfs/PageCipher.h"

namespace {

using Norvak::storage::Block;
using Norvak::storage::PageCipher;

constexpr std::size_t kBytesPerRound = 4 << 20;

std::vector<std::uint8_t> Pages() {
    std::vector<std::uint8_t> data(kBytesPerRound);
    std::uint32_t x = 1;
    for (auto& byte : data) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

const Block& Key() {
    static const Block key = Norvak::storage::DeriveKey("abcdefghij");
    return key;
}

// Every round covers 4 MiB of pages under page numbers not used before, so
// nothing per page can be carried over from an earlier round.
template <bool Encrypt>
void PageCipherRun(benchmark::State& state) {
    const auto pageSize = static_cast<std::size_t>(state.range(0));
    const std::size_t pages = kBytesPerRound / pageSize;
    std::vector<std::uint8_t> data = Pages();
    PageCipher cipher(Key());
    std::uint32_t firstPage = 2;  // page 1 has a layout of its own
    for (auto _ : state) {
        for (std::size_t i = 0; i < pages; ++i) {
            auto page = static_cast<std::uint32_t>(firstPage + i);
            if constexpr (Encrypt) {
                cipher.Encrypt(page, data.data() + i * pageSize, pageSize);
            } else {
                cipher.Decrypt(page, data.data() + i * pageSize, pageSize);
            }
        }
        firstPage += static_cast<std::uint32_t>(pages);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytesPerRound));
}

// The floor: the same bytes, page by page, through one keyed CBC object.
template <typename Mode>
void CbcFloorRun(benchmark::State& state) {
    const auto pageSize = static_cast<std::size_t>(state.range(0));
    const std::size_t pages = kBytesPerRound / pageSize;
    std::vector<std::uint8_t> data = Pages();
    const Block iv{};
    Mode mode(Key().data(), Key().size(), iv.data());
    for (auto _ : state) {
        for (std::size_t i = 0; i < pages; ++i) {
            mode.ProcessData(data.data() + i * pageSize, data.data() + i * pageSize, pageSize);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytesPerRound));
}

void PageEncrypt(benchmark::State& state) {
    PageCipherRun<true>(state);
}
void PageDecrypt(benchmark::State& state) {
    PageCipherRun<false>(state);
}
void CbcEncryptFloor(benchmark::State& state) {
    CbcFloorRun<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(state);
}
void CbcDecryptFloor(benchmark::State& state) {
    CbcFloorRun<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(state);
}

BENCHMARK(PageEncrypt)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(CbcEncryptFloor)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(PageDecrypt)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(CbcDecryptFloor)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
