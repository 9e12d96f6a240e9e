#pragma once

#include <cryptopp/sha.h>

#include <cstddef>
#include <future>

#include "content/ContentStream.h"

namespace Norvak {

// SHA-256 of a stream of pieces, each hashed on a second thread while the
// caller reads the next one, so that large content costs the time of the
// slower of reading and hashing rather than their sum.
class PipelinedDigest {
  public:
    PipelinedDigest() = default;
    // Waits for the piece in hand, which may still be read.
    ~PipelinedDigest();
    PipelinedDigest(const PipelinedDigest&) = delete;
    PipelinedDigest& operator=(const PipelinedDigest&) = delete;

    // Hands over the next piece. Returns once the piece before it is hashed:
    // from then on that piece's memory is the caller's again, while this
    // one must stay unchanged until the next call.
    void Add(const unsigned char* data, std::size_t size);

    // The digest of every piece added.
    Digest Finish();

  private:
    void WaitForPieceInHand();

    CryptoPP::SHA256 hash_;
    std::future<void> inHand_;
};

}  // namespace Norvak
