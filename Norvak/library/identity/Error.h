#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

// What goes wrong with a signing identity: a key, a signature, an agent or a
// list of trusted signers. Every input these parts read is untrusted, so a
// damaged or hostile one ends in an Error, never in a crash.
namespace Norvak::identity {

enum class Failure {
    kMalformed,        // bytes or text that do not have the expected structure
    kUnsupported,      // a well-formed key, cipher or algorithm this library does not take
    kWrongPassphrase,  // an encrypted private key that the passphrase does not open
    kKeyFileRefused,   // a key file that is not an owner-only regular file
    kNoAgent,          // no agent to ask, or the agent cannot be reached
    kKeyNotInAgent,    // the agent does not hold the key asked for
    kAgentRefused,     // the agent holds the key and refused to sign
    kBadSignature,     // a signature that does not verify
    kSystem,           // the system refused a call; reason() says why
};

// An Error does not change once made; any number of threads may read it.
class Error : public std::runtime_error {
  public:
    // `what` is the full message for a person; `reason` the errno of the
    // system call that failed, when one did.
    Error(Failure failure, const std::string& what, std::error_code reason = {})
        : std::runtime_error(what), failure_(failure), reason_(reason) {}

    Failure failure() const noexcept { return failure_; }
    std::error_code reason() const noexcept { return reason_; }

  private:
    Failure failure_;
    std::error_code reason_;
};

}  // namespace Norvak::identity
