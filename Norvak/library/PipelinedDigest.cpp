/*
 * Hashes each piece on a background task: Add and Finish first wait for the piece in hand,
 * rethrowing its failure, so each piece's data must stay valid until then.
 */
#include "PipelinedDigest.h"

namespace Norvak {

PipelinedDigest::~PipelinedDigest() {
    if (inHand_.valid()) {
        inHand_.wait();
    }
}

void PipelinedDigest::WaitForPieceInHand() {
    if (inHand_.valid()) {
        inHand_.get();
    }
}

void PipelinedDigest::Add(const unsigned char* data, std::size_t size) {
    WaitForPieceInHand();
    inHand_ = std::async(std::launch::async, [this, data, size] { hash_.Update(data, size); });
}

Digest PipelinedDigest::Finish() {
    WaitForPieceInHand();
    Digest digest;
    hash_.Final(digest.data());
    return digest;
}

}  // namespace Norvak
