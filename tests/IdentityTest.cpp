/*
 * Checks the identity library against OpenSSH's own tools. A suite fixture makes ssh-keygen keys
 * once in a temporary folder and starts a private ssh-agent holding two of them. The tests compare
 * key reading, fingerprints, signatures and allowed-signers decisions with what ssh-keygen
 * reports. Crafted or damaged inputs must raise Error with the expected Failure. CraftedKey builds
 * openssh-key-v1 blobs field by field, so each fault can be made alone. The static folder_ and
 * agent_ are shared by every test. SshKeygenVerify rewrites the same three files in that folder on
 * each call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cryptopp/xed25519.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "identity/Agent.h"
#include "identity/AllowedSigners.h"
#include "identity/Error.h"
#include "identity/Signer.h"
#include "identity/SshSignature.h"
#include "identity/encoding/Armour.h"
#include "identity/encoding/Base64.h"
#include "identity/encoding/Wire.h"
#include "identity/keys/BcryptPbkdf.h"
#include "identity/keys/KeyFile.h"
#include "identity/keys/PrivateKey.h"
#include "identity/keys/PublicKey.h"
#include "support/SshTools.h"
#include "support/TestSupport.h"

namespace Norvak::identity {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::Shell;
using test::WriteText;

// Passphrase of the "protected" key. The Passphrase sources hand it out when a key file asks.
constexpr char kPassphrase[] = "correct horse battery";
// Signature namespace used for every signing and every verification that should succeed.
constexpr char kSpace[] = "norvak-test";
// Principal named in the allowed signers lines and asked about in each verification.
constexpr char kPrincipal[] = "alice@example.com";

// What `command` writes to its standard output.
std::string Capture(const std::string& command) {
    // pclose as the deleter closes the pipe and waits for the command on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    // Reads in 4096-byte blocks until fread returns 0 at end of output.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        output.append(buffer, got);
    }
    return output;
}

// The closure copies text. asked, when given, counts how often key reading called it, which shows
// unencrypted keys never ask.
PassphraseSource Passphrase(const std::string& text, int* asked = nullptr) {
    return [text, asked] {
        if (asked != nullptr) {
            ++*asked;
        }
        // Copies the passphrase bytes without any terminator.
        return CryptoPP::SecByteBlock(reinterpret_cast<const unsigned char*>(text.data()),
                                      text.size());
    };
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Expects `run` to throw Error with `failure` and a message holding `words`.
void ExpectFailure(const std::function<void()>& run, Failure failure, const std::string& words) {
    // If run returns normally, a failure is recorded. An exception of any other type leaves the
    // test uncaught and fails it.
    try {
        run();
        ADD_FAILURE() << "no error; expected one saying \"" << words << "\"";
    } catch (const Error& error) {
        EXPECT_EQ(error.failure(), failure) << error.what();
        // words need only appear somewhere in the message, not match it whole.
        EXPECT_NE(std::string(error.what()).find(words), std::string::npos) << error.what();
    }
}

// Keys made by ssh-keygen, and an ssh-agent holding two of them, shared by
// every test and gone after the last.
class IdentityTest : public ::testing::Test {
  protected:
    // Runs once before the first test. Every key is made before the agent starts, since StartAgent
    // loads "plain" and "confirmed" from disk.
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder;
        // -N '' gives the key no passphrase.
        MakeKey("plain", "-t ed25519 -N ''");
        MakeKey("protected", std::string("-t ed25519 -N '") + kPassphrase + "'");
        // A second unencrypted key, kept apart from "plain" so it can be added to the agent with
        // confirmation.
        MakeKey("confirmed", "-t ed25519 -N ''");
        // ECDSA is a type the library refuses, used for the unsupported-type checks.
        MakeKey("ecdsa", "-t ecdsa -N ''");
        StartAgent();
    }

    static void TearDownTestSuite() {
        // agent_ stays -1 when fork never ran, so only a started agent is killed and reaped.
        if (agent_ > 0) {
            ::kill(agent_, SIGTERM);
            ::waitpid(agent_, nullptr, 0);
        }
        delete folder_;
    }

    static std::string Path(const std::string& name) { return (folder_->path() / name).string(); }

    static void MakeKey(const std::string& name, const std::string& options) {
        ASSERT_TRUE(test::MakeSshKey(Path(name), options));
    }

    // ssh-agent in the foreground on a socket of the test's folder, asking
    // no one to confirm (so a key added with -c is refused), holding
    // "plain" and, with confirmation, "confirmed"; stopped in
    // TearDownTestSuite.
    static void StartAgent() {
        // The child becomes the agent. The parent keeps its pid in agent_.
        agent_ = ::fork();
        ASSERT_GE(agent_, 0);
        if (agent_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // gone with the test, however it ends
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("SSH_ASKPASS", "/bin/false", 1);
            ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
            // -D keeps ssh-agent in the foreground, so agent_ is the agent itself and waitpid can
            // reap it. -a puts its socket in the test folder. _exit(127) ends the child if exec
            // fails.
            const std::string socket = Path("agent.sock");
            ::execlp("ssh-agent", "ssh-agent", "-D", "-a", socket.c_str(), nullptr);
            ::_exit(127);
        }
        // The agent makes its socket after fork returns, so this waits up to 500 × 10 ms, five
        // seconds, for it to appear.
        for (int i = 0; i < 500 && !fs::exists(Path("agent.sock")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // SSH_AUTH_SOCK aims ssh-add at this agent only, never at the user's own.
        const std::string add = "SSH_AUTH_SOCK='" + Path("agent.sock") + "' ssh-add -q ";
        ASSERT_EQ(Shell(add + "'" + Path("plain") + "' 2>/dev/null"), 0);
        // With no display and SSH_ASKPASS set to /bin/false, the agent cannot get confirmation.
        // Signing with "confirmed" is therefore refused in AgentFailuresAreClear.
        ASSERT_EQ(Shell(add + "-c '" + Path("confirmed") + "' 2>/dev/null"), 0);
    }

    // Runs ssh-keygen -Y verify on `signature` of `message` for the
    // allowed signers `allowed`; its exit status.
    static int SshKeygenVerify(const std::string& allowed, const std::string& principal,
                               const std::string& space, const std::string& signature,
                               const std::string& message, const std::string& options = "") {
        // Fixed names in the shared folder, so each call overwrites the previous case's files.
        WriteText(Path("allowed"), allowed);
        WriteText(Path("check.sig"), signature);
        WriteText(Path("check.msg"), message);
        return test::SshKeygenVerify(Path("allowed"), principal, space, Path("check.sig"),
                                     Path("check.msg"), options);
    }

    static test::TempFolder* folder_;
    static pid_t agent_;
};

// -1 marks that no agent has been started yet.
test::TempFolder* IdentityTest::folder_ = nullptr;
pid_t IdentityTest::agent_ = -1;

// Published bcrypt_pbkdf outputs (the OpenBSD function's known answers),
// with NUL bytes in passphrase and salt, and an output shorter than a hash.
TEST_F(IdentityTest, BcryptPbkdfGivesPublishedOutputs) {
    struct Case {
        std::string passphrase, salt;
        std::string expected;  // hex
    };
    const Case cases[] = {
        {"password", "salt", "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
        {"password", std::string(1, '\0'), "c17159386d1658d139fb21d3b876506d"},
        {std::string(1, '\0'), "salt", "6051be18c2f4f82cbf0efee5471b4bb9"},
        {std::string("password\0", 9), std::string("salt\0", 5),
         "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
    };
    for (const Case& c : cases) {
        // Output length is half the hex digits. 64 digits ask for 32 bytes, 32 digits for 16
        // bytes, which is shorter than one hash.
        Bytes key(c.expected.size() / 2);
        // Every case uses 4 rounds. The NUL cases are built with explicit lengths, so the
        // passphrase is 9 bytes and the salt 5.
        BcryptPbkdf(ViewOf(c.passphrase), ViewOf(c.salt), 4, key);
        std::string hex;
        // Two lowercase hex digits per byte, the same form as the expected strings.
        for (unsigned char byte : key) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        EXPECT_EQ(hex, c.expected) << "passphrase of " << c.passphrase.size() << " bytes";
    }
    Bytes key(1);
    // Zero rounds must be refused before any output is written.
    EXPECT_THROW(BcryptPbkdf(ViewOf("pass"), ViewOf("salt"), 0, key), std::invalid_argument);
}

// Keys ssh-keygen made, unencrypted and with a passphrase (bcrypt_pbkdf at
// ssh-keygen's 16 rounds, aes256-ctr), read with the public key, comment
// and fingerprint ssh-keygen gives them; the passphrase is asked only for
// the encrypted key.
TEST_F(IdentityTest, ReadsKeysThatSshKeygenMade) {
    for (const std::string name : {"plain", "protected"}) {
        int asked = 0;
        const PrivateKey key = PrivateKey::ReadFile(Path(name), Passphrase(kPassphrase, &asked));
        // Exactly one request for the encrypted key, none for the plain one.
        EXPECT_EQ(asked, name == "protected" ? 1 : 0) << name;
        EXPECT_EQ(key.comment(), name + "@example");
        const PublicKey pub = PublicKey::ReadFile(Path(name) + ".pub");
        EXPECT_EQ(key.publicKey(), pub) << name;
        // Line() gives type and key without the comment. Appending " name@example\n" must
        // reproduce the .pub file exactly.
        EXPECT_EQ(pub.Line() + " " + name + "@example\n", ReadText(Path(name) + ".pub"));
        // "256 SHA256:... comment (ED25519)"
        const std::string listed = Capture("ssh-keygen -l -f '" + Path(name) + ".pub'");
        // Offset 4 skips the three-digit bit count and its space. The substring ends at the space
        // before the comment.
        EXPECT_EQ(listed.substr(4, listed.find(' ', 4) - 4), pub.Fingerprint()) << listed;
        EXPECT_TRUE(pub.Verify(ViewOf("message"), key.Sign(ViewOf("message"))));
        // One changed letter in the message must make verification fail.
        EXPECT_FALSE(pub.Verify(ViewOf("messagE"), key.Sign(ViewOf("message"))));
    }
}

TEST_F(IdentityTest, RefusesWrongPassphrasesAndOtherKeyTypes) {
    // A wrong passphrase and a missing one share a Failure kind but give different messages.
    ExpectFailure([] { PrivateKey::ReadFile(Path("protected"), Passphrase("wrong")); },
                  Failure::kWrongPassphrase, "wrong passphrase");
    ExpectFailure([] { PrivateKey::ReadFile(Path("protected"), Passphrase("")); },
                  Failure::kWrongPassphrase, "passphrase is needed");
    ExpectFailure([] { PrivateKey::ReadFile(Path("ecdsa"), Passphrase("")); },
                  Failure::kUnsupported, "ecdsa-sha2-nistp256 is not supported");
    ExpectFailure([] { PublicKey::ReadFile(Path("ecdsa") + ".pub"); }, Failure::kUnsupported,
                  "ecdsa-sha2-nistp256 is not supported");
    // ssh-keygen makes security keys only with the device at hand, so the
    // public key line of one is written here.
    const std::string sk = "sk-ssh-ed25519@openssh.com";
    // A well-formed blob of type, 32-byte key and application string "ssh:". The expected refusal
    // names the type, not a parse error.
    const Bytes blob = WireWriter().String(sk).String(ByteView(Bytes(32, 1))).String("ssh:").Take();
    ExpectFailure([&] { PublicKey::FromLine(sk + " " + EncodeBase64(blob)); },
                  Failure::kUnsupported, "security-key types are not supported");
}

// The key file's rules: owner-only, a regular file, no link, bounded.
TEST_F(IdentityTest, RefusesKeyFilesThatAreNotOwnerOnlyRegularFiles) {
    // Every case file gets the same key text, so only mode, file type or size differs.
    const std::string plain = ReadText(Path("plain"));
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        Failure failure;
        std::string words;
    };
    // Returns a maker that writes the key text and then sets mode. plain is captured by reference
    // and outlives the loop below.
    const auto copyWithMode = [&](mode_t mode) {
        return [&plain, mode](const std::string& path) {
            WriteText(path, plain);
            ::chmod(path.c_str(), mode);
        };
    };
    const Case cases[] = {
        {"group-readable", copyWithMode(0644), Failure::kKeyFileRefused,
         "(mode 0644); make it 0600"},
        {"other-writable", copyWithMode(0602), Failure::kKeyFileRefused,
         "(mode 0602); make it 0600"},
        {"link", [](const std::string& path) { fs::create_symlink(Path("plain"), path); },
         Failure::kKeyFileRefused, "is a symbolic link"},
        {"fifo", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         Failure::kKeyFileRefused, "is not a regular file"},
        {"folder", [](const std::string& path) { fs::create_directory(path); },
         Failure::kKeyFileRefused, "is not a regular file"},
        {"too-large",
         [](const std::string& path) {
             // One byte over the bound.
             WriteText(path, std::string(kLargestKeyFile + 1, 'A'));
             ::chmod(path.c_str(), 0600);
         },
         Failure::kKeyFileRefused, "too large"},
        {"missing", [](const std::string&) {}, Failure::kSystem, "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own path. "missing" creates nothing, so reading it fails in the system
        // call.
        const std::string path = Path(std::string("rules-") + c.name);
        c.make(path);
        ExpectFailure([&] { PrivateKey::ReadFile(path, Passphrase("")); }, c.failure, c.words);
    }
}

// Signatures ours makes with a key file (plain and encrypted) and through
// the agent pass ssh-keygen -Y verify, and fail it for another namespace or
// a changed message; ours checks them the same way. Ed25519 is
// deterministic, so ours and ssh-keygen's signatures are the same bytes.
TEST_F(IdentityTest, SignaturesAgreeWithSshKeygenBothWays) {
    const std::string message = "version 7 approved\n";
    const std::string keygenSignature = [&] {
        // ssh-keygen writes the signature to message.sig beside the message.
        WriteText(Path("message"), message);
        EXPECT_EQ(Shell("ssh-keygen -q -Y sign -f '" + Path("plain") + "' -n " + kSpace + " '" +
                        Path("message") + "' 2>/dev/null"),
                  0);
        return ReadText(Path("message.sig"));
    }();
    struct Case {
        const char* key;  // a private key file, or a .pub for the agent
        bool sameAsPlain;
    };
    // plain.pub goes through the agent, which holds "plain". Ed25519 is deterministic, so both
    // plain routes must match ssh-keygen's bytes. "protected" is a different key.
    for (const Case& c : {Case{"plain", true}, Case{"protected", false}, Case{"plain.pub", true}}) {
        SCOPED_TRACE(c.key);
        const std::unique_ptr<Signer> signer =
            OpenSigner(Path(c.key), Passphrase(kPassphrase), Path("agent.sock"));
        const std::string signature = SignMessage(*signer, kSpace, ViewOf(message));
        if (c.sameAsPlain) {
            EXPECT_EQ(signature, keygenSignature);
        }
        // An allowed signers line trusting exactly this signer's key for kPrincipal.
        const std::string allowed =
            std::string(kPrincipal) + " " + signer->publicKey().Line() + "\n";
        EXPECT_EQ(SshKeygenVerify(allowed, kPrincipal, kSpace, signature, message), 0);
        // Another namespace and an appended byte must each make ssh-keygen reject.
        EXPECT_NE(SshKeygenVerify(allowed, kPrincipal, "other", signature, message), 0);
        EXPECT_NE(SshKeygenVerify(allowed, kPrincipal, kSpace, signature, message + "!"), 0);
        // VerifyMessage returns the key that made the signature, compared here with the signer's
        // own.
        EXPECT_EQ(VerifyMessage(signature, kSpace, ViewOf(message)), signer->publicKey());
    }
    const PublicKey plain = PublicKey::ReadFile(Path("plain.pub"));
    EXPECT_EQ(VerifyMessage(keygenSignature, kSpace, ViewOf(message)), plain);
    ExpectFailure([&] { VerifyMessage(keygenSignature, "other", ViewOf(message)); },
                  Failure::kBadSignature, "namespace");
    ExpectFailure([&] { VerifyMessage(keygenSignature, kSpace, ViewOf(message + "!")); },
                  Failure::kBadSignature, "does not verify");
}

TEST_F(IdentityTest, AgentFailuresAreClear) {
    const std::string agent = Path("agent.sock");
    // A socket path that does not exist gives kNoAgent.
    ExpectFailure([&] { OpenSigner(Path("plain.pub"), Passphrase(""), Path("no-agent.sock")); },
                  Failure::kNoAgent, "no usable ssh-agent");
    // "protected" was never added to the agent.
    ExpectFailure([&] { OpenSigner(Path("protected.pub"), Passphrase(""), agent); },
                  Failure::kKeyNotInAgent, "does not hold the key");
    // Opening succeeds because the agent lists the key. The refusal comes only at Sign, when
    // confirmation cannot be given.
    const std::unique_ptr<Signer> confirmed =
        OpenSigner(Path("confirmed.pub"), Passphrase(""), agent);
    ExpectFailure([&] { confirmed->Sign(ViewOf("data")); }, Failure::kAgentRefused,
                  "refused to sign");
    // With no socket named, $SSH_AUTH_SOCK says where the agent is.
    const char* previous = std::getenv("SSH_AUTH_SOCK");
    // Copied now, since setenv and unsetenv may change what getenv's pointer shows.
    const std::string saved = previous != nullptr ? previous : "";
    ::unsetenv("SSH_AUTH_SOCK");
    // With no socket given, the constructor reads SSH_AUTH_SOCK.
    ExpectFailure([] { AgentClient client; }, Failure::kNoAgent, "SSH_AUTH_SOCK is not set");
    ::setenv("SSH_AUTH_SOCK", agent.c_str(), 1);
    // The agent holds two keys: "plain" and "confirmed".
    EXPECT_EQ(AgentClient().Keys().size(), 2u);
    // Restores the variable exactly, so later tests see what they would have seen.
    if (previous != nullptr) {
        ::setenv("SSH_AUTH_SOCK", saved.c_str(), 1);
    } else {
        ::unsetenv("SSH_AUTH_SOCK");
    }
}

// Lines of an allowed signers file and whether they trust the plain key
// for alice in the test's namespace at 2024-06-01 00:00 UTC; ssh-keygen
// -Y verify, asked the same at the same time, must agree with each.
TEST_F(IdentityTest, AllowedSignersTrustAsSshKeygenDoes) {
    const std::string key = PublicKey::ReadFile(Path("plain.pub")).Line();
    const std::string other = PublicKey::ReadFile(Path("confirmed.pub")).Line();
    // Raw file text, type and comment included, as ssh-keygen wrote it.
    const std::string ecdsa = ReadText(Path("ecdsa.pub"));
    const std::time_t when = 1717200000;  // 2024-06-01 00:00:00 UTC
    struct Case {
        std::string line;
        bool trusted;
    };
    // Principals take *, ? and ! patterns. Namespaces must be quoted to count. Times are compared
    // with when: valid-after 202406010001Z is one minute after it and so not yet valid.
    // valid-before 20240531235959Z ended one second before it.
    const Case cases[] = {
        {"alice@example.com " + key, true},
        {"bob@example.com " + key, false},
        {"*@example.com " + key, true},
        {"a?ice@example.com " + key + " a comment", true},
        {"bob@example.com,alice@example.com " + key, true},
        {"*@example.com,!alice@example.com " + key, false},
        {"!bob@example.com " + key, false},
        {"\"bob@example.com,alice@example.com\" " + key, true},
        {"alice@example.com namespaces=\"git,norvak-*\" " + key, true},
        {"alice@example.com NAMESPACES=\"norvak-test\" " + key, true},
        {"alice@example.com namespaces=\"git,file\" " + key, false},
        {"alice@example.com namespaces=\"*,!norvak-test\" " + key, false},
        {"alice@example.com namespaces=norvak-test " + key, false},
        {"alice@example.com valid-after=\"20240101\" " + key, true},
        {"alice@example.com valid-after=\"20240601000000Z\" " + key, true},
        {"alice@example.com valid-after=\"202406010001Z\" " + key, false},
        {"alice@example.com valid-before=\"20240531235959Z\" " + key, false},
        {"alice@example.com valid-after=\"20240501Z\",valid-before=\"20240701Z\" " + key, true},
        {"alice@example.com valid-after=\"yesterday\" " + key, false},
        {"alice@example.com cert-authority " + key, false},
        {"alice@example.com unknown=\"x\" " + key, false},
        {"alice@example.com " + other, false},
        {"alice@example.com " + ecdsa, false},
        {"# alice@example.com " + key + "\n\n   \n", false},
        {"alice@example.com", false},
    };
    const PublicKey plain = PublicKey::ReadFile(Path("plain.pub"));
    const std::unique_ptr<Signer> signer = OpenSigner(Path("plain"), Passphrase(""));
    const std::string message = "statement";
    const std::string signature = SignMessage(*signer, kSpace, ViewOf(message));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case is parsed as a whole file of one line.
        const AllowedSigners list = AllowedSigners::Parse(c.line + "\n");
        EXPECT_EQ(list.Trusts(plain, kPrincipal, kSpace, when), c.trusted);
        // verify-time makes ssh-keygen judge at the same instant as when.
        EXPECT_EQ(SshKeygenVerify(c.line + "\n", kPrincipal, kSpace, signature, message,
                                  "-O verify-time=20240601000000Z") == 0,
                  c.trusted);
    }
    const AllowedSigners mixed =
        AllowedSigners::Parse("alice@example.com cert-authority " + key + "\n# note\n" + ecdsa +
                              "\n*@example.com " + key + "\n");
    EXPECT_TRUE(mixed.Trusts(plain, kPrincipal, kSpace, when));
    ASSERT_EQ(mixed.notes().size(), 2u);
    EXPECT_NE(mixed.notes()[0].find("line 1: cert-authority is not supported"), std::string::npos);
    EXPECT_EQ(mixed.notes()[1].find("line 3: "), 0u) << mixed.notes()[1];
}

// An Ed25519 key made from a fixed seed, in the openssh-key-v1 structure
// with each part open to change, so each malformation can be made alone.
struct CraftedKey {
    // Defaults give an unencrypted, well-formed key. Each test case changes one field.
    std::string cipher = "none", kdf = "none";
    Bytes kdfOptions;
    std::uint32_t keys = 1;
    std::string type = "ssh-ed25519";
    // The two check numbers must be equal in a sound file.
    std::uint32_t check1 = 0x01020304, check2 = 0x01020304;
    Bytes seed = Bytes(32, 7);
    std::string comment = "crafted";
    std::size_t padding = 0;  // bytes 1, 2, ... up to a multiple of 8, plus this many
    // First padding byte. 1 gives the expected 1, 2, 3, ...
    unsigned char paddingBase = 1;
    // Flips one bit of the private section's public key, so it no longer matches the outer one.
    bool otherInnerKey = false;

    Bytes Blob() const {
        // Derives the Ed25519 public key from the seed, so the pair is consistent unless otherwise
        // changed.
        const CryptoPP::ed25519Signer signer(seed.data());
        const unsigned char* derived =
            static_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey())
                .GetPublicKeyBytePtr();
        const Bytes pub(derived, derived + 32);
        Bytes inner = pub;
        if (otherInnerKey) {
            inner[0] ^= 1;
        }
        // Secret part is the 32-byte seed followed by the 32-byte public key, 64 bytes in all.
        Bytes secret = seed;
        secret.insert(secret.end(), pub.begin(), pub.end());
        WireWriter part;
        part.Uint32(check1).Uint32(check2).String(type).String(ByteView(inner));
        part.String(ByteView(secret)).String(comment);
        // Pads to a multiple of 8 with counting bytes. A 141-byte section gets 1, 2, 3 and reaches
        // 144.
        for (unsigned char i = paddingBase; part.bytes().size() % 8 != 0; ++i) {
            part.Byte(i);
        }
        // Extra bytes after alignment restart at 1. padding = 8 adds a whole block.
        for (std::size_t i = 0; i < padding; ++i) {
            part.Byte(static_cast<unsigned char>(i + 1));
        }
        const Bytes outer = WireWriter().String(type).String(ByteView(pub)).Take();
        // The magic is 15 raw bytes including its NUL, not length-prefixed. Every field after it
        // is length-prefixed.
        return WireWriter()
            .Raw(ViewOf(std::string_view("openssh-key-v1\0", 15)))
            .String(cipher)
            .String(kdf)
            .String(ByteView(kdfOptions))
            .Uint32(keys)
            .String(ByteView(outer))
            .String(ByteView(part.bytes()))
            .Take();
    }
};

// Damaged and hostile inputs give errors, never crashes: every truncation
// of a key and of a signature, every changed byte of a signature, crafted
// keys with one fault each, malformed key lines and armour.
TEST_F(IdentityTest, MalformedInputsGiveErrors) {
    const CraftedKey good;
    const PrivateKey crafted = PrivateKey::FromBlob(good.Blob(), Passphrase(""));
    EXPECT_EQ(crafted.comment(), "crafted");

    // Options hold a salt string and a round count.
    const auto bcryptOptions = [](std::uint32_t rounds) {
        return WireWriter().String("salt").Uint32(rounds).Take();
    };
    struct KeyCase {
        const char* name;
        std::function<void(CraftedKey&)> change;
        Failure failure;
    };
    const KeyCase keyCases[] = {
        {"check numbers differ", [](CraftedKey& k) { k.check2 ^= 1; }, Failure::kMalformed},
        {"padding not 1, 2, ...", [](CraftedKey& k) { k.paddingBase = 2; }, Failure::kMalformed},
        {"padding over a block", [](CraftedKey& k) { k.padding = 8; }, Failure::kMalformed},
        {"inner key differs", [](CraftedKey& k) { k.otherInnerKey = true; }, Failure::kMalformed},
        {"two keys", [](CraftedKey& k) { k.keys = 2; }, Failure::kUnsupported},
        {"other cipher", [](CraftedKey& k) { k.cipher = "3des-cbc"; }, Failure::kUnsupported},
        {"kdf without cipher", [](CraftedKey& k) { k.kdf = "bcrypt"; }, Failure::kMalformed},
        {"other kdf",
         [](CraftedKey& k) {
             k.cipher = "aes256-ctr";
             k.kdf = "scrypt";
         },
         Failure::kUnsupported},
        {"no rounds",
         [&](CraftedKey& k) {
             k.cipher = "aes256-ctr";
             k.kdf = "bcrypt";
             k.kdfOptions = bcryptOptions(0);
         },
         Failure::kMalformed},
        {"rounds beyond bound",
         [&](CraftedKey& k) {
             k.cipher = "aes256-ctr";
             k.kdf = "bcrypt";
             k.kdfOptions = bcryptOptions(kLargestKeyRounds + 1);
         },
         Failure::kMalformed},
        {"security key", [](CraftedKey& k) { k.type = "sk-ssh-ed25519@openssh.com"; },
         Failure::kUnsupported},
    };
    // Each case starts from the default key. "x" is offered in case a change makes the key ask for
    // a passphrase.
    for (const KeyCase& c : keyCases) {
        CraftedKey key;
        c.change(key);
        try {
            PrivateKey::FromBlob(key.Blob(), Passphrase("x"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.failure(), c.failure) << c.name << ": " << error.what();
        }
    }

    const Bytes keyBlob = good.Blob();
    // Every proper prefix, from empty to one byte short, must throw.
    for (std::size_t size = 0; size < keyBlob.size(); ++size) {
        EXPECT_THROW(PrivateKey::FromBlob(ByteView(keyBlob).first(size), Passphrase("")), Error)
            << size;
    }
    const std::unique_ptr<Signer> signer = OpenSigner(Path("plain"), Passphrase(""));
    // The raw signature blob, without its armour.
    const CryptoPP::SecByteBlock signature =
        Dearmour(SignMessage(*signer, kSpace, ViewOf("m")), kSignatureLabel);
    for (std::size_t size = 0; size < signature.size(); ++size) {
        EXPECT_THROW(VerifyBlob(ByteView(signature).first(size), kSpace, ViewOf("m")), Error)
            << size;
        // Flips the lowest bit at each position in turn, one position per pass.
        Bytes changed(signature.begin(), signature.end());
        changed[size] ^= 0x01;
        EXPECT_THROW(VerifyBlob(changed, kSpace, ViewOf("m")), Error) << size;
    }
    // A single trailing zero byte must also be refused.
    Bytes longer(signature.begin(), signature.end());
    longer.push_back(0);
    EXPECT_THROW(VerifyBlob(longer, kSpace, ViewOf("m")), Error);

    const std::string pub = EncodeBase64(signer->publicKey().Blob());
    // A 31-byte key, one short of Ed25519's 32.
    const Bytes shortKey = WireWriter().String("ssh-ed25519").String(ByteView(Bytes(31))).Take();
    // Missing blob, broken or padded base64, a stray character, a type name that differs from the
    // blob's, and a short key.
    const std::string lines[] = {
        "",
        "ssh-ed25519",
        "ssh-ed25519 AAAA",
        "ssh-ed25519 " + pub.substr(1),
        "ssh-ed25519 " + pub + "=",
        "ssh-ed25519 !" + pub.substr(1),
        "ssh-rsa " + pub,
        "ssh-ed25519 " + EncodeBase64(shortKey),
    };
    for (const std::string& line : lines) {
        EXPECT_THROW(PublicKey::FromLine(line), Error) << line;
    }
    const std::string armoured = Armour(kSignatureLabel, ByteView(Bytes(100, 9)));
    // No END line, a misspelled BEGIN label, trailing text, a '*' in the body, and empty input.
    const std::string armours[] = {
        armoured.substr(0, armoured.rfind("-----END")),
        "-----BEGIN SSH SIGNATUR-----" + armoured.substr(armoured.find('\n')),
        armoured + "more",
        armoured.substr(0, 40) + "*" + armoured.substr(41),
        "",
    };
    for (const std::string& text : armours) {
        EXPECT_THROW(Dearmour(text, kSignatureLabel), Error) << text;
    }
}

}  // namespace
}  // namespace Norvak::identity
