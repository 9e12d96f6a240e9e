/*
 * Computes RFC 9162 roots and proofs over leaf hashes held in memory. The root of any span comes
 * from a Frontier fed its leaves. The proof builders recurse on the split that shapes the tree and
 * push each other part's root on the way back up. The verifiers need no leaves: they walk a node
 * index and the last index up the tree bit by bit, using one proof hash per step.
 */
#include "audit/MerkleTree.h"

#include <cryptopp/sha.h>

#include <bit>
#include <initializer_list>
#include <utility>

#include "audit/Frontier.h"
#include "identity/encoding/Hex.h"

namespace Norvak::audit {
namespace {

// The prefix byte keeps leaf hashes and node hashes over distinct inputs, so a 64-byte leaf cannot
// pass for a node's two children.
TreeHash HashOf(unsigned char prefix, identity::ByteView first, identity::ByteView second) {
    CryptoPP::SHA256 hash;
    hash.Update(&prefix, 1);
    hash.Update(first.data(), first.size());
    hash.Update(second.data(), second.size());
    TreeHash digest;
    hash.Final(digest.data());
    return digest;
}

// The largest power of two below `size`; size > 1.
std::uint64_t SplitOf(std::uint64_t size) {
    // Size 5 splits at 4, size 4 at 2, size 8 at 4.
    return std::bit_floor(size - 1);
}

// PATH(index, leaves), appended to `proof` from the leaf up.
void AddPath(std::span<const TreeHash> leaves, std::uint64_t index, std::vector<TreeHash>& proof) {
    if (leaves.size() <= 1) {
        return;
    }
    const std::uint64_t split = SplitOf(leaves.size());
    if (index < split) {
        AddPath(leaves.first(split), index, proof);
        // The sibling is pushed after the deeper hashes, so the proof runs from the leaf up.
        proof.push_back(RootOf(leaves.subspan(split)));
    } else {
        AddPath(leaves.subspan(split), index - split, proof);
        proof.push_back(RootOf(leaves.first(split)));
    }
}

// SUBPROOF(oldSize, leaves, whole), appended to `proof`.
void AddSubproof(std::span<const TreeHash> leaves, std::uint64_t oldSize, bool whole,
                 std::vector<TreeHash>& proof) {
    // A span of exactly the old size is a subtree of the old tree; its root is left out only when
    // it is the old tree itself, whose root the verifier has.
    if (oldSize == leaves.size()) {
        if (!whole) {
            proof.push_back(RootOf(leaves));
        }
        return;
    }
    const std::uint64_t split = SplitOf(leaves.size());
    if (oldSize <= split) {
        AddSubproof(leaves.first(split), oldSize, whole, proof);
        proof.push_back(RootOf(leaves.subspan(split)));
    } else {
        // Once the split goes right, the old tree covers both parts, so no smaller span is all of
        // it.
        AddSubproof(leaves.subspan(split), oldSize - split, false, proof);
        proof.push_back(RootOf(leaves.first(split)));
    }
}

// Shifts both right until the lowest bit of `first` is set or it is 0.
void ShiftToSetBit(std::uint64_t& first, std::uint64_t& second) {
    while (first != 0 && (first & 1) == 0) {
        first >>= 1;
        second >>= 1;
    }
}

// A proof's text: its kind and version, its fields, then its hashes.
std::string ProofText(const char* kind,
                      std::initializer_list<std::pair<const char*, std::string>> fields,
                      std::span<const TreeHash> proof) {
    std::string text = std::string(kind) + " 1\n";
    for (const auto& [name, value] : fields) {
        text += std::string(name) + ' ' + value + '\n';
    }
    for (const TreeHash& hash : proof) {
        text += "hash " + identity::EncodeHex(hash) + '\n';
    }
    return text;
}

}  // namespace

TreeHash LeafHash(identity::ByteView leaf) {
    return HashOf(0x00, leaf, {});
}

TreeHash NodeHash(const TreeHash& left, const TreeHash& right) {
    return HashOf(0x01, left, right);
}

TreeHash EmptyRoot() {
    TreeHash digest;
    CryptoPP::SHA256().CalculateDigest(digest.data(), nullptr, 0);
    return digest;
}

TreeHash RootOf(std::span<const TreeHash> leafHashes) {
    // Appending n leaves and then folding the frontier costs n - 1 node hashes in all.
    Frontier frontier;
    for (const TreeHash& leafHash : leafHashes) {
        frontier.Append(leafHash);
    }
    return frontier.Root();
}

std::vector<TreeHash> InclusionProof(std::span<const TreeHash> leafHashes, std::uint64_t index) {
    std::vector<TreeHash> proof;
    AddPath(leafHashes, index, proof);
    return proof;
}

bool VerifyInclusion(const TreeHash& leafHash, std::uint64_t index, std::uint64_t treeSize,
                     std::span<const TreeHash> proof, const TreeHash& root) {
    // This also rejects every index of an empty tree before treeSize - 1 could wrap.
    if (index >= treeSize) {
        return false;
    }
    std::uint64_t node = index;
    std::uint64_t last = treeSize - 1;
    TreeHash hash = leafHash;
    for (const TreeHash& sibling : proof) {
        if (last == 0) {
            return false;
        }
        // An odd node is a right child; an even node equal to last has no sibling and climbs until
        // it is one. Either way the proof hash goes on the left.
        if ((node & 1) != 0 || node == last) {
            hash = NodeHash(sibling, hash);
            ShiftToSetBit(node, last);
        } else {
            hash = NodeHash(hash, sibling);
        }
        node >>= 1;
        last >>= 1;
    }
    // Example, 5 leaves, index 4: the proof is [root of leaves 0 to 3]; node = last = 4 takes the
    // first branch, 4 and 4 shift to 1 and 1, then to 0 and 0. last == 0 also rejects proofs too
    // short to reach the root.
    return last == 0 && hash == root;
}

std::vector<TreeHash> ConsistencyProof(std::span<const TreeHash> leafHashes,
                                       std::uint64_t oldSize) {
    std::vector<TreeHash> proof;
    // AddSubproof stops only at a span of oldSize leaves, which for 0 would be an empty span.
    if (oldSize != 0) {
        AddSubproof(leafHashes, oldSize, true, proof);
    }
    return proof;
}

bool VerifyConsistency(std::uint64_t oldSize, const TreeHash& oldRoot, std::uint64_t newSize,
                       const TreeHash& newRoot, std::span<const TreeHash> proof) {
    if (oldSize > newSize) {
        return false;
    }
    if (oldSize == 0 || oldSize == newSize) {
        return proof.empty() && (oldSize == 0 || oldRoot == newRoot);
    }
    // The sizes differ, so at least one hash must cover the new leaves.
    if (proof.empty()) {
        return false;
    }
    // A power-of-two old tree is a subtree of the new one, so the proof
    // leaves out its root, which the verifier knows.
    std::vector<TreeHash> path;
    if (std::has_single_bit(oldSize)) {
        path.push_back(oldRoot);
    }
    path.insert(path.end(), proof.begin(), proof.end());
    std::uint64_t node = oldSize - 1;
    std::uint64_t last = newSize - 1;
    // Old size 4: node goes 3, 1, 0 and last goes 4, 2, 1, the level of the old root.
    while ((node & 1) != 0) {
        node >>= 1;
        last >>= 1;
    }
    TreeHash oldHash = path.front();
    TreeHash newHash = path.front();
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (last == 0) {
            return false;
        }
        if ((node & 1) != 0 || node == last) {
            oldHash = NodeHash(path[i], oldHash);
            newHash = NodeHash(path[i], newHash);
            ShiftToSetBit(node, last);
        } else {
            newHash = NodeHash(newHash, path[i]);
        }
        node >>= 1;
        last >>= 1;
    }
    // Example, 4 then 5 leaves: the proof is [leaf 4] and the path [old root, leaf 4]; node 0
    // differs from last 1, so newHash = NodeHash(old root, leaf 4) and both indices reach 0.
    return oldHash == oldRoot && newHash == newRoot && last == 0;
}

std::string InclusionProofText(std::uint64_t treeSize, const TreeHash& root, std::uint64_t index,
                               identity::ByteView leaf, std::span<const TreeHash> proof) {
    return ProofText("inclusion-proof",
                     {{"tree-size", std::to_string(treeSize)},
                      {"root", identity::EncodeHex(root)},
                      {"leaf-index", std::to_string(index)},
                      {"leaf", identity::EncodeHex(leaf)}},
                     proof);
}

std::string ConsistencyProofText(std::uint64_t oldSize, const TreeHash& oldRoot,
                                 std::uint64_t newSize, const TreeHash& newRoot,
                                 std::span<const TreeHash> proof) {
    return ProofText("consistency-proof",
                     {{"old-size", std::to_string(oldSize)},
                      {"old-root", identity::EncodeHex(oldRoot)},
                      {"tree-size", std::to_string(newSize)},
                      {"root", identity::EncodeHex(newRoot)}},
                     proof);
}

}  // namespace Norvak::audit
