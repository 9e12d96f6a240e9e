#pragma once

#include <norvak/Seal.h>

#include <memory>
#include <string>

#include "identity/AllowedSigners.h"
#include "identity/Signer.h"

// What the public SigningKey and TrustList (norvak/Seal.h) hold: the
// identity layer's signer and allowed signers, with the texts the handles
// give out made once.
namespace Norvak {

struct SigningKey::Impl {
    std::unique_ptr<identity::Signer> signer;
    std::string fingerprint;
    std::string publicKeyLine;
};

struct TrustList::Impl {
    identity::AllowedSigners signers;
};

}  // namespace Norvak
