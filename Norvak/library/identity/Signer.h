#pragma once

#include <memory>
#include <string>

#include "identity/encoding/Wire.h"
#include "identity/keys/PrivateKey.h"
#include "identity/keys/PublicKey.h"

// Something that signs with one Ed25519 key, whether the key's private part
// is read from its file into this process or held by ssh-agent.
namespace Norvak::identity {

class Signer {
  public:
    virtual ~Signer() = default;

    virtual const PublicKey& publicKey() const = 0;

    // The SSH signature blob (string "ssh-ed25519", string of 64 bytes) of
    // `data` by this key. Throws Error (an agent's failures, Agent.h).
    // Not for use by two threads at once.
    virtual Bytes Sign(ByteView data) = 0;
};

// The signer for the key that `keyPath` names. A path ending in ".pub"
// names a public key file: the key is then one ssh-agent holds, asked at
// `agentSocket` (at $SSH_AUTH_SOCK when empty). Any other path names a
// private key file, read at once under the key file's rules, with
// `passphrase` asked when it is encrypted; the private part is held in
// memory wiped when the signer goes. Throws what PublicKey::ReadFile and
// AgentClient (kNoAgent, kKeyNotInAgent, checked at once), or
// PrivateKey::ReadFile throw.
std::unique_ptr<Signer> OpenSigner(const std::string& keyPath, const PassphraseSource& passphrase,
                                   const std::string& agentSocket = {});

}  // namespace Norvak::identity
