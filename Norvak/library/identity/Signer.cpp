/*
 * Picks how a key signs by its path's suffix. A ".pub" path yields an AgentSigner that forwards
 * each Sign to the agent; any other path yields a KeyFileSigner that holds the PrivateKey read
 * from the file and signs in this process.
 */
#include "identity/Signer.h"

#include "identity/Agent.h"

namespace Norvak::identity {
namespace {

class KeyFileSigner final : public Signer {
  public:
    explicit KeyFileSigner(PrivateKey key) : key_(std::move(key)) {}
    const PublicKey& publicKey() const override { return key_.publicKey(); }
    Bytes Sign(ByteView data) override { return key_.Sign(data); }

  private:
    PrivateKey key_;
};

class AgentSigner final : public Signer {
  public:
    AgentSigner(const PublicKey& key, const std::string& socket) : key_(key), agent_(socket) {
        // Asking the agent here makes a key it lacks fail in OpenSigner rather than at the first
        // Sign.
        agent_.RequireKey(key_);
    }
    const PublicKey& publicKey() const override { return key_; }
    Bytes Sign(ByteView data) override { return agent_.Sign(key_, data); }

  private:
    PublicKey key_;
    AgentClient agent_;
};

}  // namespace

std::unique_ptr<Signer> OpenSigner(const std::string& keyPath, const PassphraseSource& passphrase,
                                   const std::string& agentSocket) {
    if (keyPath.ends_with(".pub")) {
        return std::make_unique<AgentSigner>(PublicKey::ReadFile(keyPath), agentSocket);
    }
    return std::make_unique<KeyFileSigner>(PrivateKey::ReadFile(keyPath, passphrase));
}

}  // namespace Norvak::identity
