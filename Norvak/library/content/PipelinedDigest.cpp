/*
 * Hashes the pieces on std::async tasks while the caller prepares the next, keeping at most one
 * task pending; each call waits for it first.
 */
#include "content/PipelinedDigest.h"

#include <system_error>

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
    // Waiting first keeps hash_ fed by one task at a time, in the order of the pieces.
    WaitForPieceInHand();
    try {
        inHand_ = std::async(std::launch::async, [this, data, size] { hash_.Update(data, size); });
    } catch (const std::system_error&) {
        hash_.Update(data, size);  // no thread to be had: hash it here
    }
}

Digest PipelinedDigest::Finish() {
    WaitForPieceInHand();
    Digest digest;
    hash_.Final(digest.data());
    return digest;
}

}  // namespace Norvak
