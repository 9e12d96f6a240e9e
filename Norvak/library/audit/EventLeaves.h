#pragma once

#include <norvak/AuditReview.h>

#include <string_view>
#include <vector>

#include "audit/MerkleTree.h"
#include "identity/encoding/Wire.h"

// Audit events as the leaves of the log's Merkle tree.
namespace Norvak::audit {

// The first field of every leaf: what it is and the version of its layout.
inline constexpr std::string_view kEventLeafMagic = "norvak-audit-event-v1";

// The leaf of an event: its whole row in the SSH wire encoding, each field
// length-prefixed so that no text can move from one field to another and
// leave the bytes alike: the magic, the id (uint64, two's complement), the
// type (uint32, two's complement), then detail, user name and time as UTF-8
// strings, and the stored digest as a string of any length. Throws
// std::bad_alloc only.
identity::Bytes EventLeaf(const AuditEventInfo& event);

// The leaf hashes of every event of a review, in id order: the leaves of the
// tree as of the moment the review read the log in its one pass
// (ReviewAuditLog). Throws std::bad_alloc only.
std::vector<TreeHash> EventLeafHashes(const AuditLogReview& review);

}  // namespace Norvak::audit
