/*
 * Talks to ssh-agent over a Unix stream socket that the constructor connects and the destructor
 * closes. Each request goes through Exchange, which sends the body length-prefixed in full and
 * reads back one length-prefixed answer of bounded size. Keys lists the agent's identities, keeps
 * only the Ed25519 keys and turns any parse error into Error(kNoAgent). Sign first runs RequireKey
 * against a fresh listing, then sends the request and checks the returned signature before giving
 * it back.
 */
#include "identity/Agent.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "identity/Error.h"
#include "platform/Result.h"

namespace Norvak::identity {
namespace {

// Message numbers of the agent protocol.
constexpr std::uint8_t kFailure = 5;
constexpr std::uint8_t kRequestIdentities = 11;
constexpr std::uint8_t kIdentitiesAnswer = 12;
constexpr std::uint8_t kSignRequest = 13;
constexpr std::uint8_t kSignResponse = 14;

// The largest answer taken: a list of many keys fits with room to spare.
constexpr std::uint32_t kLargestAnswer = 256 * 1024;

// Failures to reach or understand the agent end here, naming the socket path and carrying the
// system reason when there is one.
[[noreturn]] void NoAgent(const std::string& socket, const std::string& why,
                          std::error_code reason = {}) {
    throw Error(Failure::kNoAgent, "no usable ssh-agent at " + socket + ": " + why, reason);
}

// A request framed as the protocol wants: its length, then its body.
Bytes Framed(const Bytes& body) {
    return WireWriter().String(ByteView(body)).Take();
}

}  // namespace

AgentClient::AgentClient(const std::string& socket) : socket_(socket) {
    // With no path given, $SSH_AUTH_SOCK is used; if it is unset or empty, this fails before any
    // socket is made.
    if (socket_.empty()) {
        const char* fromEnvironment = std::getenv("SSH_AUTH_SOCK");
        if (fromEnvironment == nullptr || *fromEnvironment == '\0') {
            throw Error(Failure::kNoAgent, "no ssh-agent: SSH_AUTH_SOCK is not set");
        }
        socket_ = fromEnvironment;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, so a path exactly as long as sun_path is
    // refused too.
    if (socket_.size() >= sizeof address.sun_path) {
        NoAgent(socket_, "the socket path is too long");
    }
    std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        NoAgent(socket_, "cannot make a socket", platform::SystemError());
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is captured before close, which may change it. The descriptor is closed by hand
        // because a throwing constructor never reaches the destructor.
        const std::error_code reason = platform::SystemError();
        ::close(fd_);
        NoAgent(socket_, reason.message(), reason);
    }
}

AgentClient::~AgentClient() {
    ::close(fd_);
}

Bytes AgentClient::Exchange(const Bytes& request) {
    const Bytes framed = Framed(request);
    for (std::size_t sent = 0; sent < framed.size();) {
        // send may take only part of the frame, so the loop resends the rest and retries on EINTR.
        // MSG_NOSIGNAL makes a closed agent give EPIPE instead of raising SIGPIPE.
        const ssize_t done = ::send(fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            NoAgent(socket_, "cannot send to it", platform::SystemError());
        }
        sent += static_cast<std::size_t>(done);
    }
    const auto receive = [this](unsigned char* into, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const ssize_t done = ::recv(fd_, into + got, size - got, 0);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            // Zero bytes means the agent closed the connection, which carries no system error.
            if (done <= 0) {
                NoAgent(socket_, "the connection broke",
                        done < 0 ? platform::SystemError() : std::error_code());
            }
            got += static_cast<std::size_t>(done);
        }
    };
    unsigned char lengthBytes[4];
    receive(lengthBytes, sizeof lengthBytes);
    // The length is read alone first so the body buffer can be sized.
    const std::uint32_t length = WireReader(lengthBytes, "agent answer").Uint32();
    // Every answer starts with a type byte, so zero is invalid. The cap stops a bad length from
    // driving a large allocation: a length of 300000 exceeds 262144 and is refused.
    if (length == 0 || length > kLargestAnswer) {
        NoAgent(socket_, "it gave an answer of " + std::to_string(length) + " bytes");
    }
    Bytes answer(length);
    receive(answer.data(), answer.size());
    return answer;
}

std::vector<PublicKey> AgentClient::Keys() {
    const Bytes answer = Exchange({kRequestIdentities});
    std::vector<PublicKey> keys;
    try {
        WireReader reader(answer, "agent's list of keys");
        if (reader.Byte() != kIdentitiesAnswer) {
            NoAgent(socket_, "it did not answer a request for its keys");
        }
        for (std::uint32_t count = reader.Uint32(); count > 0; --count) {
            const ByteView blob = reader.String();
            reader.String();  // the key's comment
            WireReader type(blob, "agent's key");
            // A key blob begins with its type name; keys of other types are skipped, not treated
            // as errors.
            if (type.Text() == kEd25519) {
                keys.push_back(PublicKey::FromBlob(blob));
            }
        }
        reader.ExpectEnd();
    } catch (const Error& error) {
        // Errors from the readers or PublicKey::FromBlob become kNoAgent naming the socket. A
        // kNoAgent already thrown above passes through with its own message.
        if (error.failure() == Failure::kNoAgent) {
            throw;
        }
        NoAgent(socket_, error.what());
    }
    return keys;
}

void AgentClient::RequireKey(const PublicKey& key) {
    const std::vector<PublicKey> held = Keys();
    if (std::find(held.begin(), held.end(), key) == held.end()) {
        throw Error(Failure::kKeyNotInAgent,
                    "the ssh-agent at " + socket_ + " does not hold the key " + key.Fingerprint());
    }
}

Bytes AgentClient::Sign(const PublicKey& key, ByteView data) {
    // The key is looked up first, so a key the agent lacks fails as kKeyNotInAgent rather than as
    // the agent's plain failure reply.
    RequireKey(key);
    // The final Uint32(0) is the request's flags word, with no flag set.
    const Bytes request =
        WireWriter().Byte(kSignRequest).String(ByteView(key.Blob())).String(data).Uint32(0).Take();
    const Bytes answer = Exchange(request);
    WireReader reader(answer, "agent's signature");
    const std::uint8_t type = reader.Byte();
    if (type == kFailure) {
        throw Error(
            Failure::kAgentRefused,
            "the ssh-agent at " + socket_ + " refused to sign with the key " + key.Fingerprint());
    }
    if (type != kSignResponse) {
        NoAgent(socket_, "it did not answer a request to sign");
    }
    const ByteView signature = reader.String();
    reader.ExpectEnd();
    // A signature that does not verify under `key` for `data` never leaves this method, whatever
    // the agent sent.
    if (!key.Verify(data, signature)) {
        throw Error(Failure::kBadSignature,
                    "the ssh-agent at " + socket_ + " gave a signature that does not verify");
    }
    return Bytes(signature.begin(), signature.end());
}

}  // namespace Norvak::identity
