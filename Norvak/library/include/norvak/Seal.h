#pragma once

#include <norvak/Export.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Norvak {

/// The namespace seals are signed in, as OpenSSH's SSHSIG format names the
/// purpose of a signature: `ssh-keygen -Y verify -n` takes it to check a
/// seal, and a signature made for anything else is never taken for a seal.
inline constexpr const char* kSealNamespace = "norvak-seal@norvak";

/// A signing identity: an Ed25519 key in OpenSSH's format, as
/// `ssh-keygen -t ed25519` makes it, whose private part is read from its
/// file or held by ssh-agent.
///
/// A SigningKey is a handle: copies share the key, whose private part lives
/// in memory wiped when the last copy goes. Not for use by two threads at
/// once, copies included (an agent connection takes one request at a time).
class NORVAK_EXPORT SigningKey {
  public:
    /// Gives the passphrase of an encrypted key file, in UTF-8; called at
    /// most once, and only for an encrypted key. It may throw to abandon
    /// the reading; its exception passes through.
    using PassphraseSource = std::function<std::string()>;

    /// The key that `path` names. A path ending in ".pub" names the public
    /// key of a key that ssh-agent holds (asked at $SSH_AUTH_SOCK, at once);
    /// any other path names an OpenSSH private key file ("openssh-key-v1",
    /// unencrypted or encrypted with a passphrase), read at once: a regular
    /// file reached without a link that nobody but its owner may read or
    /// write. Any thread may call it. Throws Norvak::Exception 2100:
    /// Finding() says what is wrong (a security-key or other type that is
    /// not ssh-ed25519, a wrong passphrase, a mode open to others, a damaged
    /// file, no agent or a key the agent does not hold), Reason() the
    /// system's reason when a call failed. Throws what `passphrase` throws,
    /// and std::bad_alloc.
    static SigningKey Open(const std::filesystem::path& path, const PassphraseSource& passphrase);

    /// The key's fingerprint as `ssh-keygen -l` prints it ("SHA256:...").
    /// Throws nothing.
    const std::string& Fingerprint() const noexcept;
    /// The public key as a .pub line gives it, without a comment
    /// ("ssh-ed25519 AAAA..."): what an allowed_signers line names. Throws
    /// nothing.
    const std::string& PublicKeyLine() const noexcept;

    /// The armoured SSHSIG signature ("-----BEGIN SSH SIGNATURE-----") of
    /// `message` in namespace `space` (not empty), with a SHA-512 digest, as
    /// `ssh-keygen -Y sign -n space` writes it. Throws Norvak::Exception
    /// 2105 when an agent fails or refuses (Finding() says which, Reason()
    /// the system's reason), std::invalid_argument for an empty `space`,
    /// and std::bad_alloc.
    std::string SignMessage(const std::string& space, const std::string& message) const;

    struct Impl;

  private:
    explicit SigningKey(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

/// The signers trusted to seal: an OpenSSH allowed_signers file (the
/// ALLOWED SIGNERS section of ssh-keygen(1)), whose lines name principals,
/// may limit a key to namespaces (`namespaces=`) and to a time span
/// (`valid-after`, `valid-before`), and are otherwise skipped, with a note,
/// when they cannot grant trust here (cert-authority lines, keys of other
/// types, malformed lines): skipping only ever takes trust away.
///
/// Once made, a list does not change: any number of threads may use it.
class NORVAK_EXPORT TrustList {
  public:
    /// The list in the file at `path` (a regular file, not a link, at most
    /// 4 MiB). Any thread may call it. Throws Norvak::Exception 2110 when it
    /// cannot be read (Finding() says why, Reason() the system's reason),
    /// and std::bad_alloc.
    static TrustList Open(const std::filesystem::path& path);

    /// One note per line skipped: "line N: why". Throws nothing.
    const std::vector<std::string>& Notes() const noexcept;

    struct Impl;

  private:
    explicit TrustList(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
    friend class Record;
};

/// One seal of a published version, as the record file holds it. Its words
/// are those of its statement; when the statement does not read as a
/// seal's, they are empty and entryId is the one stored beside it. A plain
/// value: copy it and read it on any thread.
struct SealInfo {
    std::int64_t id = 0;       ///< The seal's number in its file: 1, 2, ... in the order made.
    std::int64_t entryId = 0;  ///< The published version it seals.
    std::wstring meaning;      ///< What the signer means by it: "approved", "reviewed", ...
    std::wstring reason;       ///< Why, in the signer's words.
    std::wstring principal;    ///< Who signed, as the trust list names them.
    std::string fingerprint;   ///< The signing key's fingerprint ("SHA256:...").
    std::wstring time;         ///< When, UTC, "%Y-%m-%d %H:%M:%S".
    std::string statement;     ///< The exact bytes signed.
    std::string signature;     ///< Their armoured SSHSIG signature.
};

/// What checking a seal found. Every verdict but Valid and NotChecked is a
/// finding, except EntryMissing, which an import that keeps only the newest
/// published version leaves for the seals of the others.
enum class SealVerdict {
    Valid,           ///< Signed by a trusted key; entry, history and chain unchanged.
    NotChecked,      ///< Signature and contents good, but no trust list was given.
    EntryChanged,    ///< The sealed version's stored digests or fields differ from the statement.
    HistoryChanged,  ///< A published version up to it was added, removed or changed.
    EntryMissing,    ///< An import left the sealed version out (it keeps the newest only).
    ChainBroken,     ///< The seal before it is not the one the statement names.
    OtherRecord,     ///< The statement names another record file.
    BadSignature,    ///< The signature does not verify, or its key is not the statement's.
    Untrusted,       ///< The key is not trusted for the principal, namespace or time.
    Malformed,       ///< The statement does not read as a seal's.
};

/// The verdict as one lower-case word ("valid", "not-checked",
/// "entry-changed", "history-changed", "entry-missing", "chain-broken",
/// "other-record", "bad-signature", "untrusted", "malformed"), for tables
/// and machine-read output. Static text; throws nothing.
NORVAK_EXPORT const char* SealVerdictName(SealVerdict verdict) noexcept;

/// True for a verdict that is a finding: any but Valid, NotChecked and
/// EntryMissing. Throws nothing.
NORVAK_EXPORT bool IsSealFinding(SealVerdict verdict) noexcept;

/// One seal with its verdict and, for any verdict but Valid, what was
/// found, in words ("content digest differs", ...).
struct SealCheck {
    SealInfo seal;                             ///< The seal as stored.
    SealVerdict verdict = SealVerdict::Valid;  ///< What the check found.
    std::string detail;                        ///< What was found, in words; empty when Valid.
};

}  // namespace Norvak
