/*
 * Opens a signing key and a trust list through the identity layer and wraps each in the shared
 * Impl that its public handle holds. Any identity::Error becomes the Exception of the step that
 * failed. A SigningKey computes its fingerprint and public key line once, at open, so the
 * accessors only return references to stored strings, and SignMessage signs through the kept
 * signer. The file also names each SealVerdict and decides which verdicts count as findings.
 */
#include "seal/SealKeys.h"

#include <cryptopp/secblock.h>

#include <utility>

#include "core/Fail.h"
#include "identity/Error.h"
#include "identity/SshSignature.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace Norvak {
namespace {

// Throws step `Code`'s failure for what the identity layer refused: its
// message as the finding, the system's reason when a call failed.
template <int Code>
[[noreturn]] void FailWith(const identity::Error& error) {
    // Each step code gets one base exception, made on first use and then reused; its text is the
    // code in decimal.
    static const Exception failure(std::to_wstring(Code));
    // The thrown exception is built from the step's base, the identity layer's message converted
    // from UTF-8, and the error's reason.
    throw Exception(Exception(failure, platform::FromUtf8(error.what())), error.reason());
}

}  // namespace

SigningKey SigningKey::Open(const std::filesystem::path& path, const PassphraseSource& passphrase) {
    // Adapts the public passphrase callback to the identity layer's form and hands the text back
    // as a SecByteBlock. An empty callback gives an empty passphrase. The lambda captures
    // `passphrase` by reference and lives only within Open.
    const identity::PassphraseSource secret = [&] {
        std::string text = passphrase ? passphrase() : std::string();
        const platform::Wiped<std::string> wiped(text);
        return CryptoPP::SecByteBlock(reinterpret_cast<const unsigned char*>(text.data()),
                                      text.size());
    };
    try {
        // The Impl is filled completely before the handle is built, so a throw from OpenSigner or
        // from reading the public key yields no half-made key.
        auto impl = std::make_shared<Impl>();
        impl->signer = identity::OpenSigner(path.string(), secret);
        impl->fingerprint = impl->signer->publicKey().Fingerprint();
        impl->publicKeyLine = impl->signer->publicKey().Line();
        return SigningKey(std::move(impl));
    } catch (const identity::Error& error) {
        // FailWith never returns, so this catch always leaves by a throw.
        FailWith<step::kSigningKeyOpen>(error);
    }
}

const std::string& SigningKey::Fingerprint() const noexcept {
    return impl_->fingerprint;
}

const std::string& SigningKey::PublicKeyLine() const noexcept {
    return impl_->publicKeyLine;
}

std::string SigningKey::SignMessage(const std::string& space, const std::string& message) const {
    // Only identity::Error is turned into the kSigningKeySign failure; any other exception passes
    // through unchanged.
    try {
        return identity::SignMessage(*impl_->signer, space, identity::ViewOf(message));
    } catch (const identity::Error& error) {
        FailWith<step::kSigningKeySign>(error);
    }
}

TrustList TrustList::Open(const std::filesystem::path& path) {
    try {
        // The Impl is const and shared, so every copy of the handle reads the same list.
        return TrustList(
            std::make_shared<const Impl>(Impl{identity::AllowedSigners::ReadFile(path.string())}));
    } catch (const identity::Error& error) {
        FailWith<step::kTrustListOpen>(error);
    }
}

const std::vector<std::string>& TrustList::Notes() const noexcept {
    return impl_->signers.notes();
}

const char* SealVerdictName(SealVerdict verdict) noexcept {
    switch (verdict) {
        case SealVerdict::Valid:
            return "valid";
        case SealVerdict::NotChecked:
            return "not-checked";
        case SealVerdict::EntryChanged:
            return "entry-changed";
        case SealVerdict::HistoryChanged:
            return "history-changed";
        case SealVerdict::EntryMissing:
            return "entry-missing";
        case SealVerdict::ChainBroken:
            return "chain-broken";
        case SealVerdict::OtherRecord:
            return "other-record";
        case SealVerdict::BadSignature:
            return "bad-signature";
        case SealVerdict::Untrusted:
            return "untrusted";
        case SealVerdict::Malformed:
            return "malformed";
    }
    // Reached only for a value that matches no enumerator, such as one cast from an integer.
    return "unknown";
}

// Valid, NotChecked and EntryMissing are not findings: a seal checked without a trust list, or one
// whose version an import left out, reports no fault. Every other verdict does.
bool IsSealFinding(SealVerdict verdict) noexcept {
    return verdict != SealVerdict::Valid && verdict != SealVerdict::NotChecked &&
           verdict != SealVerdict::EntryMissing;
}

}  // namespace Norvak
