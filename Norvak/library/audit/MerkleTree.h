#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "identity/encoding/Wire.h"

// The Merkle tree of RFC 9162 (section 2.1) over a list of leaves: its hash,
// and the inclusion and consistency proofs that let a third party check one
// leaf, or the growth of the list, against two published roots.
namespace Norvak::audit {

// A SHA-256 value: a leaf's hash, a node's, or a tree's root.
using TreeHash = std::array<unsigned char, 32>;

// SHA-256(0x00 || leaf): the hash of one leaf's bytes.
TreeHash LeafHash(identity::ByteView leaf);
// SHA-256(0x01 || left || right): the hash of an inner node.
TreeHash NodeHash(const TreeHash& left, const TreeHash& right);
// SHA-256 of no bytes: the root of the empty tree.
TreeHash EmptyRoot();

// MTH of the leaves whose hashes are `leafHashes`, in order.
TreeHash RootOf(std::span<const TreeHash> leafHashes);

// The inclusion proof (RFC 9162 section 2.1.3.1) of leaf `index` in the tree
// of all of `leafHashes`: the sibling hashes from the leaf up. Precondition:
// index < leafHashes.size(). O(n) time.
std::vector<TreeHash> InclusionProof(std::span<const TreeHash> leafHashes, std::uint64_t index);

// Whether `proof` shows that the leaf hashed `leafHash` is leaf `index` of the
// tree of `treeSize` leaves whose root is `root` (RFC 9162 section 2.1.3.2).
// False for an index outside the tree.
bool VerifyInclusion(const TreeHash& leafHash, std::uint64_t index, std::uint64_t treeSize,
                     std::span<const TreeHash> proof, const TreeHash& root);

// The consistency proof (RFC 9162 section 2.1.4.1) that the tree of the first
// `oldSize` of `leafHashes` is a prefix of the tree of all of them. Empty
// when oldSize is 0 or all of them. Precondition: oldSize <= leafHashes.size().
// O(n) time.
std::vector<TreeHash> ConsistencyProof(std::span<const TreeHash> leafHashes, std::uint64_t oldSize);

// Whether `proof` shows that the tree of `oldSize` leaves with root `oldRoot`
// is a prefix of the tree of `newSize` leaves with root `newRoot` (RFC 9162
// section 2.1.4.2). Sizes equal: the proof must be empty and the roots
// equal. An old size of 0: the proof must be empty (every tree extends the
// empty one). False when oldSize > newSize.
bool VerifyConsistency(std::uint64_t oldSize, const TreeHash& oldRoot, std::uint64_t newSize,
                       const TreeHash& newRoot, std::span<const TreeHash> proof);

// A proof in the text form that scripts/check-proof reads and its help
// defines ("inclusion-proof 1", then "tree-size", "root", "leaf-index",
// "leaf" and one "hash" line for each hash; "consistency-proof 1", then
// "old-size", "old-root", "tree-size", "root" and the "hash" lines), hashes
// and bytes in lowercase hex. `leaf` is the leaf's bytes, so that whoever
// checks the proof sees what it proves. Throws std::bad_alloc only; any
// thread may call them.
std::string InclusionProofText(std::uint64_t treeSize, const TreeHash& root, std::uint64_t index,
                               identity::ByteView leaf, std::span<const TreeHash> proof);
std::string ConsistencyProofText(std::uint64_t oldSize, const TreeHash& oldRoot,
                                 std::uint64_t newSize, const TreeHash& newRoot,
                                 std::span<const TreeHash> proof);

}  // namespace Norvak::audit
