// The audit log's Merkle tree over 200,000 leaves: appending every leaf
// hash to a frontier (what a writer pays per event, times 200,000), and the
// inclusion and consistency proofs made from the leaf hashes (what a proof
// costs once the log has been read).
//
//   cmake --build build --target norvak_bench
//   build/bench/norvak_bench --benchmark_filter=Merkle
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audit/Frontier.h"
#include "audit/MerkleTree.h"
#include "identity/encoding/Wire.h"

namespace {

using Norvak::audit::TreeHash;

constexpr std::uint64_t kLeaves = 200'000;

const std::vector<TreeHash>& Leaves() {
    static const std::vector<TreeHash> leaves = [] {
        std::vector<TreeHash> hashes;
        for (std::uint64_t i = 0; i < kLeaves; ++i) {
            hashes.push_back(
                Norvak::audit::LeafHash(Norvak::identity::ViewOf("event " + std::to_string(i))));
        }
        return hashes;
    }();
    return leaves;
}

void MerkleFrontierAppend(benchmark::State& state) {
    const std::vector<TreeHash>& leaves = Leaves();
    for (auto _ : state) {
        Norvak::audit::Frontier frontier;
        for (const TreeHash& leaf : leaves) {
            frontier.Append(leaf);
        }
        benchmark::DoNotOptimize(frontier.Root());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLeaves));
}

void MerkleInclusionProof(benchmark::State& state) {
    const std::vector<TreeHash>& leaves = Leaves();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Norvak::audit::InclusionProof(leaves, kLeaves / 3));
    }
}

void MerkleConsistencyProof(benchmark::State& state) {
    const std::vector<TreeHash>& leaves = Leaves();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Norvak::audit::ConsistencyProof(leaves, kLeaves / 3));
    }
}

}  // namespace

BENCHMARK(MerkleFrontierAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(MerkleInclusionProof)->Unit(benchmark::kMillisecond);
BENCHMARK(MerkleConsistencyProof)->Unit(benchmark::kMillisecond);
