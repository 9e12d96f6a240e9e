#pragma once

#include <string>
#include <vector>

#include "identity/encoding/Wire.h"
#include "identity/keys/PublicKey.h"

// A client of ssh-agent over its Unix socket (the agent protocol of
// OpenSSH, draft-miller-ssh-agent): lists the keys the agent holds and asks
// it to sign with one, so a key held there signs without its private part
// ever reaching this process.
namespace Norvak::identity {

// One connection, held from construction to destruction; requests go one
// at a time, so a client is not for use by two threads at once (each may
// have its own).
class AgentClient {
  public:
    // Connects to the agent listening at `socket`; with an empty `socket`,
    // at the path in $SSH_AUTH_SOCK. Throws Error(kNoAgent) when neither
    // names one, or nothing accepts the connection there.
    explicit AgentClient(const std::string& socket = {});
    ~AgentClient();
    AgentClient(const AgentClient&) = delete;
    AgentClient& operator=(const AgentClient&) = delete;

    // The Ed25519 keys the agent holds; keys of other types are left out.
    // Throws Error(kNoAgent) when the connection fails or the agent
    // answers with something not in its protocol.
    std::vector<PublicKey> Keys();

    // Throws Error(kKeyNotInAgent) when the agent does not hold `key`, and
    // what Keys throws.
    void RequireKey(const PublicKey& key);

    // The agent's SSH signature blob of `data` made with `key`
    // (SSH2_AGENTC_SIGN_REQUEST). Throws Error(kKeyNotInAgent) when the
    // agent does not hold `key`, Error(kAgentRefused) when it holds it and
    // refuses (a key added with confirmation that was not given, a locked
    // agent), Error(kNoAgent) as Keys does. The blob is checked to be a
    // valid signature of `data` by `key` before it is returned.
    Bytes Sign(const PublicKey& key, ByteView data);

  private:
    // Sends one request and returns the body of the answer (its type byte
    // first).
    Bytes Exchange(const Bytes& request);

    std::string socket_;
    int fd_ = -1;
};

}  // namespace Norvak::identity
