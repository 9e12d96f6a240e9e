/*
 * Builds the statement a new seal will sign and checks each stored seal against the file as it is
 * now. Both paths read the published versions once through ReadVersions. CheckAll passes them to a
 * SealChecker, which runs one seal's checks in a fixed order and stops at the first that fails.
 * Meanwhile it carries each seal's SealDigest into the check of the next, so the seals form a
 * chain. StatementFor fills in the parts taken from the file, and InfoOf turns a stored seal into
 * its public form.
 */
#include "seal/Seals.h"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>

#include "identity/Error.h"
#include "identity/SshSignature.h"
#include "platform/Text.h"

namespace Norvak::seals {
namespace {

// The time of a statement ("%Y-%m-%d %H:%M:%S", UTC) as seconds since the
// epoch; none when it is not such a time.
std::optional<std::time_t> SealTime(const std::string& text) {
    std::tm parts{};
    int consumed = 0;
    // Both the length and the count of consumed characters must be 19, so the text must be exactly
    // one time with nothing before or after it.
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
        consumed != 19) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, unlike mktime, which uses local time.
    return timegm(&parts);
}

// What differs between the version a statement binds and the row now.
std::string Differences(const VersionRow& sealed, const VersionRow& now) {
    // Each differing field is named in this fixed order, and the verb agrees with the count. For
    // example, if only Name and Action differ, the result is "Name, Action differ from the sealed
    // version's".
    const std::pair<const char*, bool> parts[] = {
        {"content digest", sealed.contentDigest != now.contentDigest},
        {"field digest", sealed.fieldDigest != now.fieldDigest},
        {"Published", sealed.published != now.published},
        {"Created", sealed.created != now.created},
        {"Modified", sealed.modified != now.modified},
        {"Name", sealed.name != now.name},
        {"Action", sealed.action != now.action},
    };
    std::string words;
    int count = 0;
    for (const auto& [name, differs] : parts) {
        if (differs) {
            words += (count++ == 0 ? "" : ", ") + std::string(name);
        }
    }
    return words + (count == 1 ? " differs" : " differ") + " from the sealed version's";
}

using Verdict = std::pair<SealVerdict, std::string>;

// The checks of one seal, in the order of Record::CheckSeals.
class SealChecker {
  public:
    // The versions map is taken by value and moved in. `trust` is borrowed, must outlive the
    // checker, and is null when no list was given.
    SealChecker(const RecordIdentity& identity, std::map<std::int64_t, SealedVersion> versions,
                const identity::AllowedSigners* trust)
        : identity_(identity), versions_(std::move(versions)), trust_(trust) {}

    // `seal`'s verdict; `previous` is the digest of the seal before it in
    // the file (32 zero bytes for the first).
    Verdict Check(const StoredSeal& seal, const Sha256& previous) const {
        Statement statement;
        try {
            // A statement that does not decode cannot be checked further, so it is Malformed.
            statement = Decode(seal.statement);
        } catch (const identity::Error& error) {
            return {SealVerdict::Malformed, error.what()};
        }
        const std::optional<std::time_t> when = SealTime(statement.time);
        // The EntryId column beside the statement must match the version the statement names, or
        // one of them was altered.
        if (!when || statement.version.id != seal.entryId) {
            return {SealVerdict::Malformed,
                    !when ? "the statement's time is not a time"
                          : "the version stored beside the statement is not the one it names"};
        }
        // The record file is compared before the signature, so a seal copied from another file
        // reports OtherRecord even when its signature is good.
        if (statement.recordId != identity_.id) {
            return {SealVerdict::OtherRecord, "the statement names another record file"};
        }
        std::optional<identity::PublicKey> key;
        try {
            // Any identity::Error from verifying over these exact statement bytes in the seal
            // namespace becomes BadSignature with that error's message.
            key = identity::VerifyMessage(seal.signature, kSealNamespace,
                                          identity::ViewOf(seal.statement));
        } catch (const identity::Error& error) {
            return {SealVerdict::BadSignature, error.what()};
        }
        // A valid signature by a key other than the named one is still refused.
        if (key->Fingerprint() != statement.fingerprint) {
            return {SealVerdict::BadSignature,
                    "signed by " + key->Fingerprint() + ", not by the key the statement names"};
        }
        // For example, if the second of three seals is deleted, the third still names the second's
        // digest, so it reports ChainBroken here.
        if (statement.previous != previous) {
            return {SealVerdict::ChainBroken,
                    "the seal before it is not the one it names (a seal was removed, replaced or "
                    "added)"};
        }
        const auto version = versions_.find(statement.version.id);
        const std::string named = "version " + std::to_string(statement.version.id);
        if (version == versions_.end()) {
            // Ids below BaseEntry were dropped by an import that kept only a newer version. For
            // example, with BaseEntry 9, a seal on version 4 gives EntryMissing, and a seal on a
            // missing version 12 gives HistoryChanged.
            if (statement.version.id < identity_.baseEntry) {
                return {SealVerdict::EntryMissing, named + " was not kept by an import"};
            }
            return {SealVerdict::HistoryChanged, named + " is no longer a published version"};
        }
        if (version->second.row != statement.version) {
            return {SealVerdict::EntryChanged, Differences(statement.version, version->second.row)};
        }
        // The row itself matches, but the digest differs, so an earlier published version changed.
        if (version->second.history != statement.history) {
            return {SealVerdict::HistoryChanged,
                    "a published version up to " + named + " was added, removed or changed"};
        }
        // The trust list is consulted last, so even with no list every check against the file
        // itself still runs.
        if (trust_ == nullptr) {
            return {SealVerdict::NotChecked, "no trust list was given"};
        }
        // Trust is judged at the statement's own time, not the present.
        if (!trust_->Trusts(*key, statement.principal, kSealNamespace, *when)) {
            return {SealVerdict::Untrusted,
                    "the trust list does not trust " + statement.fingerprint + " for " +
                        statement.principal + " to seal at " + statement.time + " UTC"};
        }
        return {SealVerdict::Valid, {}};
    }

  private:
    RecordIdentity identity_;
    std::map<std::int64_t, SealedVersion> versions_;
    const identity::AllowedSigners* trust_;
};

}  // namespace

std::optional<Statement> StatementFor(SQLite::Database& database, std::int64_t entryId) {
    // A file with no identity is walked from a default identity, whose zero base matches what
    // EnsureIdentity will store.
    const std::map<std::int64_t, SealedVersion> versions =
        ReadVersions(database, ReadIdentity(database).value_or(RecordIdentity{}));
    // An entryId of 0 picks the highest published id, and an empty file yields none.
    const auto version = entryId == 0
                             ? (versions.empty() ? versions.end() : std::prev(versions.end()))
                             : versions.find(entryId);
    if (version == versions.end()) {
        return std::nullopt;
    }
    Statement statement;
    // EnsureIdentity runs only after a version is found, so a miss writes nothing.
    statement.recordId = EnsureIdentity(database).id;
    statement.version = version->second.row;
    statement.history = version->second.history;
    const std::vector<StoredSeal> seals = ReadSeals(database);
    // With no earlier seal, `previous` stays all zero, as the first seal's check expects.
    if (!seals.empty()) {
        statement.previous = SealDigest(seals.back().statement, seals.back().signature);
    }
    return statement;
}

SealInfo InfoOf(const StoredSeal& seal) {
    SealInfo info;
    info.id = seal.id;
    info.entryId = seal.entryId;
    info.statement = seal.statement;
    info.signature = seal.signature;
    // The stored EntryId stays in place unless the statement decodes, in which case the
    // statement's version id replaces it.
    try {
        const Statement statement = Decode(seal.statement);
        info.entryId = statement.version.id;
        info.meaning = platform::FromUtf8(statement.meaning);
        info.reason = platform::FromUtf8(statement.reason);
        info.principal = platform::FromUtf8(statement.principal);
        info.fingerprint = statement.fingerprint;
        info.time = platform::FromUtf8(statement.time);
    } catch (const identity::Error&) {
        // Words only from a statement that reads as one.
    }
    return info;
}

std::vector<SealCheck> CheckAll(SQLite::Database& database, const identity::AllowedSigners* trust) {
    std::vector<SealCheck> checks;
    const std::optional<RecordIdentity> identity = ReadIdentity(database);
    // A never-sealed file has no seals, so the result is empty.
    if (!identity) {
        return checks;
    }
    const SealChecker checker(*identity, ReadVersions(database, *identity), trust);
    Sha256 previous{};
    for (const StoredSeal& seal : ReadSeals(database)) {
        auto [verdict, detail] = checker.Check(seal, previous);
        checks.push_back({InfoOf(seal), verdict, std::move(detail)});
        // The next link is computed from this seal whatever its verdict, so one bad seal does not
        // turn every later seal into ChainBroken.
        previous = SealDigest(seal.statement, seal.signature);
    }
    return checks;
}

}  // namespace Norvak::seals
