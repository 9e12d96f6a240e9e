/*
 * Turns each event of a review into the bytes of one Merkle leaf and hashes them in the review's
 * order, so leaf i is the i-th event read, which is not the event with id i once ids are missing.
 */
#include "audit/EventLeaves.h"

#include "platform/Text.h"

namespace Norvak::audit {

identity::Bytes EventLeaf(const AuditEventInfo& event) {
    identity::WireWriter writer;
    writer.String(kEventLeafMagic)
        .Uint64(static_cast<std::uint64_t>(event.id))
        .Uint32(static_cast<std::uint32_t>(event.type))
        .String(platform::ToUtf8(event.detail))
        .String(platform::ToUtf8(event.user))
        .String(platform::ToUtf8(event.created))
        .String(event.storedDigest);
    return writer.Take();
}

std::vector<TreeHash> EventLeafHashes(const AuditLogReview& review) {
    std::vector<TreeHash> hashes;
    hashes.reserve(review.events.size());
    for (const AuditEventInfo& event : review.events) {
        hashes.push_back(LeafHash(EventLeaf(event)));
    }
    return hashes;
}

}  // namespace Norvak::audit
