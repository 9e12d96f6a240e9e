/*
 * Holds a Merkle tree as one root per set bit of its leaf count. Append folds a new leaf in the
 * way binary addition carries, and Root folds the stack from the smallest subtree up. Save and
 * Restore carry the count and the stack, and the count alone says how many hashes follow.
 */
#include "audit/Frontier.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "identity/Error.h"

namespace Norvak::audit {
namespace {

constexpr std::string_view kFrontierMagic = "norvak-frontier-v1";

}  // namespace

void Frontier::Append(const TreeHash& leafHash) {
    if (size_ == std::numeric_limits<std::uint64_t>::max()) {
        throw std::length_error("Merkle tree full");
    }
    // Each trailing bit set in the old size is a subtree as large as the one
    // being built: the two join into one of twice the size.
    TreeHash joined = leafHash;
    // Example: at size 3 (subtrees of 2 and 1) the new leaf joins the 1, then the 2, leaving one
    // subtree of 4.
    for (std::uint64_t size = size_; (size & 1) != 0; size >>= 1) {
        joined = NodeHash(subtrees_.back(), joined);
        subtrees_.pop_back();
    }
    subtrees_.push_back(joined);
    ++size_;
}

TreeHash Frontier::Root() const {
    if (subtrees_.empty()) {
        return EmptyRoot();
    }
    TreeHash root = subtrees_.back();
    // Smaller subtrees sit on the right: for 5 leaves the root is NodeHash(root of the first 4,
    // leaf 4).
    for (auto larger = subtrees_.rbegin() + 1; larger != subtrees_.rend(); ++larger) {
        root = NodeHash(*larger, root);
    }
    return root;
}

identity::Bytes Frontier::Save() const {
    identity::WireWriter writer;
    writer.String(kFrontierMagic).Uint64(size_);
    for (const TreeHash& subtree : subtrees_) {
        writer.Raw(subtree);
    }
    return writer.Take();
}

Frontier Frontier::Restore(identity::ByteView saved) {
    identity::WireReader reader(saved, "Merkle tree frontier");
    if (reader.Text() != kFrontierMagic) {
        throw identity::Error(identity::Failure::kMalformed,
                              "Merkle tree frontier: not a saved frontier");
    }
    Frontier frontier;
    frontier.size_ = reader.Uint64();
    // Size 6 (binary 110) reads two hashes.
    const int count = std::popcount(frontier.size_);
    for (int i = 0; i < count; ++i) {
        const identity::ByteView subtree = reader.Fixed(sizeof(TreeHash));
        TreeHash& hash = frontier.subtrees_.emplace_back();
        std::copy(subtree.begin(), subtree.end(), hash.begin());
    }
    reader.ExpectEnd();
    return frontier;
}

}  // namespace Norvak::audit
