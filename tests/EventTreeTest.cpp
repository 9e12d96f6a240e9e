/*
 * Checks the library's Merkle tree code for the audit log against RFC 9162's tree hash, inclusion
 * path and consistency subproof, written out again below from the recursive definitions. The
 * library's Frontier, RootOf, InclusionProof and ConsistencyProof are compared with those
 * definitions at every size up to 70. VerifyInclusion and VerifyConsistency must accept the true
 * proofs and refuse changed ones. An external script must judge written proofs the same way, a
 * saved Frontier must restore and keep growing to the same roots, and an audit event must become a
 * leaf that keeps its fields apart.
 */
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <norvak/AuditLog.h>
#include <norvak/AuditReview.h>

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audit/EventLeaves.h"
#include "audit/Frontier.h"
#include "audit/MerkleTree.h"
#include "core/Digests.h"
#include "identity/Error.h"
#include "identity/encoding/Hex.h"
#include "support/TestSupport.h"

namespace Norvak::audit {
namespace {

using Hashes = std::vector<TreeHash>;
using identity::Bytes;

// RFC 9162, section 2.1, written out here from its recursive definitions
// alone, so that the library's frontier and proofs are checked against
// another computation of the same values.
TreeHash Sha256(const Bytes& bytes) {
    TreeHash digest;
    CryptoPP::SHA256().CalculateDigest(digest.data(), bytes.data(), bytes.size());
    return digest;
}

// Leaves take a 0x00 prefix byte and interior nodes a 0x01 byte, so a leaf's input can never hash
// as a node made of the same bytes.
TreeHash DefinedLeafHash(const Bytes& leaf) {
    Bytes input{0x00};
    input.insert(input.end(), leaf.begin(), leaf.end());
    return Sha256(input);
}

TreeHash DefinedNodeHash(const TreeHash& left, const TreeHash& right) {
    Bytes input{0x01};
    input.insert(input.end(), left.begin(), left.end());
    input.insert(input.end(), right.begin(), right.end());
    return Sha256(input);
}

// Returns the largest power of two strictly below n, the split point k of the definitions: n = 5
// gives 4, n = 8 gives 4, n = 2 gives 1. For n of 0 or 1 it returns 1, and the callers here stop
// at one leaf before they would split on it.
std::size_t LargestPowerOfTwoBelow(std::size_t n) {
    std::size_t k = 1;
    while (k * 2 < n) {
        k *= 2;
    }
    return k;
}

// Copies the half-open range [from, to) of d; from == to gives an empty list.
Hashes Slice(const Hashes& d, std::size_t from, std::size_t to) {
    return Hashes(d.begin() + static_cast<std::ptrdiff_t>(from),
                  d.begin() + static_cast<std::ptrdiff_t>(to));
}

// Root of a list of leaf hashes: empty gives SHA-256 of no bytes, one leaf is its own hash, and
// more split into a full power-of-two subtree of k leaves and the rest. For five leaves k = 4, so
// the root is the node hash of the four-leaf subtree's root and leaf 4.
TreeHash Mth(const Hashes& d) {
    if (d.empty()) {
        return Sha256({});
    }
    if (d.size() == 1) {
        return d[0];
    }
    const std::size_t k = LargestPowerOfTwoBelow(d.size());
    return DefinedNodeHash(Mth(Slice(d, 0, k)), Mth(Slice(d, k, d.size())));
}

// Inclusion path for leaf m, nearest sibling first: the recursion builds the path inside m's part,
// then appends the root of the other part. With three leaves and m = 2, k = 2, leaf 2 alone needs
// nothing, so the path is just the root of leaves 0 and 1. m must be below d.size(), and a single
// leaf needs an empty path.
Hashes Path(std::size_t m, const Hashes& d) {
    if (d.size() == 1) {
        return {};
    }
    const std::size_t n = d.size();
    const std::size_t k = LargestPowerOfTwoBelow(n);
    Hashes path = m < k ? Path(m, Slice(d, 0, k)) : Path(m - k, Slice(d, k, n));
    path.push_back(m < k ? Mth(Slice(d, k, n)) : Mth(Slice(d, 0, k)));
    return path;
}

// Consistency subproof from the first m leaves to all of d. b stays true while the old tree is the
// leftmost part, whose root the verifier already has, so reaching m == n then adds nothing; on
// going right b turns false and that part's root is included. With m = 3 and n = 4 the result is
// leaf 2, leaf 3, then the root of leaves 0 and 1.
Hashes Subproof(std::size_t m, const Hashes& d, bool b) {
    const std::size_t n = d.size();
    if (m == n) {
        return b ? Hashes{} : Hashes{Mth(d)};
    }
    const std::size_t k = LargestPowerOfTwoBelow(n);
    // m <= k and not m < k: an old tree of exactly k leaves is the whole left part, which the next
    // level meets as m == n.
    Hashes proof = m <= k ? Subproof(m, Slice(d, 0, k), b) : Subproof(m - k, Slice(d, k, n), false);
    proof.push_back(m <= k ? Mth(Slice(d, k, n)) : Mth(Slice(d, 0, k)));
    return proof;
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string Hex(const TreeHash& hash) {
    return identity::EncodeHex(hash);
}

// The leaf hashes of `n` distinct leaves.
Hashes LeafHashes(std::size_t n) {
    Hashes leaves;
    for (std::size_t i = 0; i < n; ++i) {
        // Leaf i is the text "leaf i", which the script test builds again to name the leaf it
        // proves.
        leaves.push_back(DefinedLeafHash(BytesOf("leaf " + std::to_string(i))));
    }
    return leaves;
}

// Flips one bit of byte 7, so the result differs from the input but keeps its size.
TreeHash Altered(TreeHash hash) {
    hash[7] ^= 0x20;
    return hash;
}

// The roots that Certificate Transparency's tests publish for the first n of
// its eight leaves (empty, 00, 10, 2021, 3031, 40414243, 50..57, 60..6f).
TEST(EventTreeTest, RootsMatchPublishedVectors) {
    const std::vector<Bytes> leaves = {{},
                                       {0x00},
                                       {0x10},
                                       {0x20, 0x21},
                                       {0x30, 0x31},
                                       {0x40, 0x41, 0x42, 0x43},
                                       {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57},
                                       {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
                                        0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f}};
    const char* roots[] = {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                           "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d",
                           "fac54203e7cc696cf0dfcb42c92a1d9dbaf70ad9e621f4bd8d98662f00e3c125",
                           "aeb6bcfe274b70a14fb067a5e5578264db0fa9b51af5e0ba159158f329e06e77",
                           "d37ee418976dd95753c1c73862b9398fa2a2cf9b4ff0fdfe8b30cd95209614b7",
                           "4e3bbb1f7b478dcfe71fb631631519a3bca12c9aefca1612bfce4c13a86264d4",
                           "76e67dadbcdf1e10e1b74ddc608abd2f98dfb16fbce75277b5232a127f2087ef",
                           "ddb89be403809e325750d3d263cd78929c2942b7942a34b77e122c9594a74c8c",
                           "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328"};
    Frontier frontier;
    Hashes hashes;
    // The check comes before each append and the loop runs to n == leaves.size(), so nine roots
    // are compared, the empty tree's among them, and each leaf is appended once to both the
    // frontier and the reference list.
    for (std::size_t n = 0; n <= leaves.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Hex(frontier.Root()), roots[n]);
        EXPECT_EQ(Hex(Mth(hashes)), roots[n]);
        if (n < leaves.size()) {
            // The library's LeafHash must agree with the 0x00-prefixed definition before the
            // frontier takes it.
            hashes.push_back(LeafHash(leaves[n]));
            EXPECT_EQ(hashes.back(), DefinedLeafHash(leaves[n]));
            frontier.Append(hashes.back());
        }
    }
}

// Every size from 1 to 70, every leaf and every earlier size: the roots,
// the proofs as the definition gives them, each accepted, and each refused
// once a hash of it, the index or a root is changed.
TEST(EventTreeTest, ProofsMatchTheDefinitionAtEverySize) {
    for (std::size_t n = 1; n <= 70; ++n) {
        SCOPED_TRACE("size " + std::to_string(n));
        const Hashes d = LeafHashes(n);
        const TreeHash root = Mth(d);
        ASSERT_EQ(RootOf(d), root);
        for (std::size_t m = 0; m < n; ++m) {
            SCOPED_TRACE("leaf " + std::to_string(m));
            // The proof must equal the definition's path exactly, hash for hash and in order, not
            // merely verify.
            const Hashes proof = InclusionProof(d, m);
            ASSERT_EQ(proof, Path(m, d));
            EXPECT_TRUE(VerifyInclusion(d[m], m, n, proof, root));
            // (m + 1) % (n + 1) is another index in 0..n; for the last leaf it becomes n, one past
            // the tree, so an index out of range must be refused as well.
            EXPECT_FALSE(VerifyInclusion(d[m], (m + 1) % (n + 1), n, proof, root));
            EXPECT_FALSE(VerifyInclusion(d[m], m, n, proof, Altered(root)));
            EXPECT_FALSE(VerifyInclusion(Altered(d[m]), m, n, proof, root));
            for (std::size_t i = 0; i < proof.size(); ++i) {
                Hashes tampered = proof;
                tampered[i] = Altered(tampered[i]);
                EXPECT_FALSE(VerifyInclusion(d[m], m, n, tampered, root));
            }
            // One extra trailing hash, even the root itself, must make an otherwise true proof
            // fail.
            Hashes longer = proof;
            longer.push_back(root);
            EXPECT_FALSE(VerifyInclusion(d[m], m, n, longer, root));
        }
        // m runs up to n: a tree is consistent with itself through the empty proof that Subproof
        // gives for m == n with b true, and an old size of 0 expects an empty proof.
        for (std::size_t m = 0; m <= n; ++m) {
            SCOPED_TRACE("old size " + std::to_string(m));
            const Hashes old = Slice(d, 0, m);
            const Hashes proof = ConsistencyProof(d, m);
            ASSERT_EQ(proof, m == 0 ? Hashes{} : Subproof(m, d, true));
            EXPECT_TRUE(VerifyConsistency(m, Mth(old), n, root, proof));
            if (m != 0) {  // every tree extends the empty one, whatever its root
                EXPECT_FALSE(VerifyConsistency(m, Mth(old), n, Altered(root), proof));
                EXPECT_FALSE(VerifyConsistency(m, Altered(Mth(old)), n, root, proof));
            }
            if (m != 0 && m != n) {
                // The proof for m must not pass as one for m - 1. This is skipped when m == n,
                // where the proof is empty.
                EXPECT_FALSE(VerifyConsistency(m - 1, Mth(Slice(d, 0, m - 1)), n, root, proof));
            }
            for (std::size_t i = 0; i < proof.size(); ++i) {
                Hashes tampered = proof;
                tampered[i] = Altered(tampered[i]);
                EXPECT_FALSE(VerifyConsistency(m, Mth(old), n, root, tampered));
            }
        }
        // An old size larger than the tree is refused even with equal roots and an empty proof.
        EXPECT_FALSE(VerifyConsistency(n + 1, root, n, root, {}));
    }
}

// scripts/check-proof, run on proofs the library writes: those that hold
// pass, and a changed hash, index or root fails.
TEST(EventTreeTest, IndependentScriptChecksTheProofs) {
    // kNone writes a true proof. Each other value changes one input the script must catch: the
    // first proof hash, the index moved one past the leaf, or the root.
    enum class Change { kNone, kHash, kIndex, kRoot };
    struct Case {
        std::size_t n;
        std::size_t m;
        bool consistency;
        Change change;
        int exitCode;
    };
    // With 70 leaves k = 64: leaf 63 is the last of the left subtree and an old size of 64 is that
    // whole subtree. Sizes 1, 7 and 37 add a one-leaf tree, uneven trees and a tree consistent
    // with itself. exitCode is the status the script must return.
    const Case cases[] = {
        {1, 0, false, Change::kNone, 0},    {7, 4, false, Change::kNone, 0},
        {70, 63, false, Change::kNone, 0},  {70, 63, false, Change::kHash, 1},
        {70, 13, false, Change::kIndex, 1}, {70, 13, false, Change::kRoot, 1},
        {70, 64, true, Change::kNone, 0},   {70, 37, true, Change::kNone, 0},
        {37, 37, true, Change::kNone, 0},   {70, 37, true, Change::kHash, 1},
        {70, 37, true, Change::kRoot, 1},
    };
    test::TempFolder folder;
    const std::filesystem::path file = folder.path() / "proof";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.m));
        const Hashes d = LeafHashes(c.n);
        const TreeHash root = c.change == Change::kRoot ? Altered(Mth(d)) : Mth(d);
        Hashes proof = c.consistency ? ConsistencyProof(d, c.m) : InclusionProof(d, c.m);
        if (c.change == Change::kHash) {
            proof.front() = Altered(proof.front());
        }
        const Bytes leaf = BytesOf("leaf " + std::to_string(c.m));
        // Only the index moves; the leaf text stays that of m, so the proof no longer fits it.
        const std::size_t index = c.change == Change::kIndex ? c.m + 1 : c.m;
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before the script reads it.
        std::ofstream(file) << (c.consistency ? ConsistencyProofText(c.m, Mth(Slice(d, 0, c.m)),
                                                                     c.n, root, proof)
                                              : InclusionProofText(c.n, root, index, leaf, proof));
        // NORVAK_CHECK_PROOF is a macro holding the script's path. Its output is thrown away, so
        // only the exit status counts.
        const int status = std::system(
            (std::string(NORVAK_CHECK_PROOF) + " " + file.string() + " >/dev/null").c_str());
        // A shell or script ended by a signal has no exit status to compare, so that case fails
        // here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    }
}

TEST(EventTreeTest, RestoredFrontierGoesOnWithTheSameRoots) {
    const Hashes d = LeafHashes(70);
    Frontier frontier;
    // Every size from 0 to 69 is saved and restored before the next append, so each frontier
    // shape, the empty one among them, is round-tripped and then shown to grow to the definition's
    // roots.
    for (std::size_t n = 0; n < d.size(); ++n) {
        Frontier restored = Frontier::Restore(frontier.Save());
        ASSERT_EQ(restored, frontier);
        ASSERT_EQ(restored.Size(), n);
        restored.Append(d[n]);
        frontier.Append(d[n]);
        ASSERT_EQ(restored.Root(), Mth(Slice(d, 0, n + 1)));
    }
    // Four damaged forms of a valid save: one byte short, one byte extra, a changed magic byte and
    // a raised leaf count. Restore must throw identity::Error for each rather than build a
    // frontier.
    const Bytes saved = frontier.Save();
    Bytes extra = saved;
    extra.push_back(0);
    Bytes wrongMagic = saved;
    wrongMagic[4] ^= 1;
    Bytes moreLeaves = saved;
    moreLeaves[4 + 18 + 7] += 1;  // 70 -> 71 leaves: one more subtree than saved
    for (const Bytes& bad :
         {Bytes(saved.begin(), saved.end() - 1), extra, wrongMagic, moreLeaves}) {
        EXPECT_THROW(Frontier::Restore(bad), identity::Error);
    }
}

TEST(EventTreeTest, LeafKeepsTextFromMovingBetweenFields) {
    AuditEventInfo event{.id = 3,
                         .created = L"2026-01-02 03:04:05",
                         .user = L"b c",
                         .type = 2,
                         .detail = L"Saved a",
                         .storedDigest = {1, 2, 3},
                         .digestMatches = false};
    // moved shifts the "b" from the start of user to the end of detail, so "Saved a" with "b c"
    // and "Saved ab" with " c" run to the same text "Saved ab c".
    AuditEventInfo moved = event;
    moved.detail = L"Saved ab";
    moved.user = L" c";
    std::array<unsigned char, 32> digest;
    std::array<unsigned char, 32> movedDigest;
    DigestEvent(digest.data(), event.type, event.detail, event.user, event.created);
    DigestEvent(movedDigest.data(), moved.type, moved.detail, moved.user, moved.created);
    ASSERT_EQ(digest, movedDigest);  // why the stored digest alone is not enough
    // The leaf must still tell the two apart, since it writes each field on its own, as the reads
    // below show.
    EXPECT_NE(EventLeaf(event), EventLeaf(moved));

    const Bytes leaf = EventLeaf(event);
    // Reads the leaf back in order: magic, id, type, detail, user, creation time, then the stored
    // digest as a 3-byte string. AtEnd shows that digestMatches adds nothing to the leaf.
    identity::WireReader reader(leaf, "leaf");
    EXPECT_EQ(reader.Text(), kEventLeafMagic);
    EXPECT_EQ(reader.Uint64(), 3u);
    EXPECT_EQ(reader.Uint32(), 2u);
    EXPECT_EQ(reader.Text(), "Saved a");
    EXPECT_EQ(reader.Text(), "b c");
    EXPECT_EQ(reader.Text(), "2026-01-02 03:04:05");
    EXPECT_EQ(reader.String().size(), 3u);
    EXPECT_TRUE(reader.AtEnd());
}

TEST(EventTreeTest, LogReadInOnePassGivesItsLeaves) {
    test::TempFolder folder;
    const std::wstring log = folder.File("audit.log");
    // The review yields five leaves with ids 1 to 5, so the log holds one event of its own before
    // the four logged below.
    Initialize(L"hij", log);
    for (int i = 0; i < 4; ++i) {
        LogEvent(L"event " + std::to_wstring(i), 1);
    }
    const AuditLogReview review = ReviewAuditLog(log);
    const Hashes leaves = EventLeafHashes(review);
    ASSERT_EQ(leaves.size(), 5u);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        EXPECT_EQ(review.events[i].id, static_cast<std::int64_t>(i + 1));
        // EventLeafHashes must hash each reviewed event's leaf as the definition does, in log
        // order.
        EXPECT_EQ(leaves[i], DefinedLeafHash(EventLeaf(review.events[i])));
    }
    EXPECT_EQ(RootOf(leaves), Mth(leaves));
    EXPECT_TRUE(VerifyInclusion(leaves[2], 2, 5, InclusionProof(leaves, 2), Mth(leaves)));
}

}  // namespace
}  // namespace Norvak::audit
