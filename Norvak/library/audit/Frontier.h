#pragma once

#include <cstdint>
#include <vector>

#include "audit/MerkleTree.h"
#include "identity/encoding/Wire.h"

namespace Norvak::audit {

// The compact form of the Merkle tree over the first n leaves: the roots of
// its perfect subtrees, largest first, one for each bit set in n (at most
// 64). Enough to append leaves and give the root of every later size, so a
// writer that keeps it never reads the earlier leaves again. Not for use by
// two threads at once.
class Frontier {
  public:
    // The frontier of the empty tree.
    Frontier() = default;

    // Adds the leaf hashed `leafHash` as leaf Size(). O(log n) hashes.
    // Throws std::length_error when 2^64 - 1 leaves are there already.
    void Append(const TreeHash& leafHash);

    // MTH of the leaves appended so far; EmptyRoot() for none. O(log n).
    TreeHash Root() const;

    // How many leaves were appended.
    std::uint64_t Size() const { return size_; }

    // The frontier as bytes, for Restore: the SSH wire encoding of a magic
    // string, the size, and the subtree roots.
    identity::Bytes Save() const;

    // The frontier that Save wrote `saved` from. Throws identity::Error
    // (kMalformed) for bytes that are not one: another magic, a number of
    // hashes that does not match the size, or bytes left over.
    static Frontier Restore(identity::ByteView saved);

    friend bool operator==(const Frontier&, const Frontier&) = default;

  private:
    std::uint64_t size_ = 0;
    std::vector<TreeHash> subtrees_;  // largest first
};

}  // namespace Norvak::audit
