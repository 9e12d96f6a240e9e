/*
 * Adds signed seals to a record's entry versions and reads them back. Seal validates the signer's
 * words, then, in one audited write, finds the version's statement, fills in meaning, reason,
 * principal, key fingerprint and time, encodes it, signs the encoded bytes, inserts the seal and
 * logs an event before committing. Seals and CheckSeals both read through ReadingSeals. It opens
 * the file, reads its schema, and checks its structure inside one read transaction before running
 * the caller's query.
 */
#include <norvak/AuditLog.h>
#include <norvak/Keys.h>
#include <norvak/Record.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <string>

#include "audit/AuditedWrite.h"
#include "core/Compatibility.h"
#include "core/Timestamp.h"
#include "db/Steps.h"
#include "platform/Text.h"
#include "seal/SealKeys.h"
#include "seal/Seals.h"
#include "storage/Database.h"

namespace Norvak {
namespace {

// The longest meaning, and the longest reason or principal, in characters.
constexpr std::size_t kLongestMeaning = 32;
constexpr std::size_t kLongestWords = 4096;

// Only ASCII letters, digits and hyphens, from 1 to 32 characters. For example, L"approved-2"
// passes, while L"approved by" fails on its space.
bool IsMeaning(const std::wstring& meaning) {
    return !meaning.empty() && meaning.size() <= kLongestMeaning &&
           std::all_of(meaning.begin(), meaning.end(), [](wchar_t c) {
               return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                      (c >= L'0' && c <= L'9') || c == L'-';
           });
}

// Words a signer gives: not empty, not too long, no control character, and
// no blank when `blank` is false.
bool AreWords(const std::wstring& words, bool blank) {
    // Length counts wchar_t units, not characters as displayed. A reason such as L"Checked and
    // approved" passes with `blank` true, but the same text as a principal (`blank` false) fails.
    return !words.empty() && words.size() <= kLongestWords &&
           std::none_of(words.begin(), words.end(), [&](wchar_t c) {
               return std::iswcntrl(static_cast<wint_t>(c)) ||
                      (!blank && std::iswspace(static_cast<wint_t>(c)));
           });
}

// Runs `read` on the record file at `path` open for reading, in one read
// transaction, once its structure passed the check.
template <typename Read>
auto ReadingSeals(const std::wstring& path, Read&& read) {
    SQLite::Database database = OpenAt<step::kSealsOpen>(path, GetKey());
    // The schema is read before the transaction and the structure check begin.
    AtStep<step::kSealsDamaged>([&] { storage::ReadSchema(database); });
    const SQLite::Transaction reading = ReadAt<step::kSealsQuery>(database);
    CheckStructureAt<step::kSealsQuery, step::kSealsDamaged>(database);
    return AtStep<step::kSealsQuery>([&] { return read(database); });
}

}  // namespace

std::int64_t Record::Seal(std::int64_t id, const std::wstring& meaning, const std::wstring& reason,
                          const std::wstring& principal, const SigningKey& key) {
    // Invalid input is refused before the record file is opened for writing.
    if (!IsMeaning(meaning) || !AreWords(reason, true) || !AreWords(principal, false)) {
        FailAt<step::kSealRefused>();
    }
    AuditedWrite write = AuditedWrite::OnRecord<step::kSealOpen, step::kSealQuery>(Path);
    SQLite::Database& database = write.Database();
    // An empty optional means `id` names no version that can be sealed.
    std::optional<seals::Statement> statement =
        AtStep<step::kSealWrite>([&] { return seals::StatementFor(database, id); });
    if (!statement) {
        FailAt<step::kSealNoVersion>();
    }
    statement->meaning = platform::ToUtf8(meaning);
    statement->reason = platform::ToUtf8(reason);
    statement->principal = platform::ToUtf8(principal);
    statement->fingerprint = key.Fingerprint();
    statement->time = platform::ToUtf8(TimestampAt<step::kSealOpen>());
    // Every field is set before encoding, because the signature below covers exactly these encoded
    // bytes, and they are stored with it.
    const std::string bytes = seals::Encode(*statement);
    const std::string signature = key.SignMessage(kSealNamespace, bytes);
    const std::int64_t sealId = AtStep<step::kSealWrite>(
        [&] { return seals::InsertSeal(database, statement->version.id, bytes, signature); });
    // The event joins the same write, so the seal and its event commit together or not at all.
    write.Log(compat::SealedEvent(std::to_wstring(statement->version.id), Path, meaning, principal),
              kEventRecordFile);
    write.Commit();
    return sealId;
}

std::vector<SealInfo> Record::Seals() const {
    return ReadingSeals(Path, [](SQLite::Database& database) {
        std::vector<SealInfo> infos;
        for (const seals::StoredSeal& seal : seals::ReadSeals(database)) {
            infos.push_back(seals::InfoOf(seal));
        }
        return infos;
    });
}

std::vector<SealCheck> Record::CheckSeals(const TrustList* trust) const {
    // A null trust list passes null signers on to seals::CheckAll.
    const identity::AllowedSigners* signers = trust != nullptr ? &trust->impl_->signers : nullptr;
    return ReadingSeals(
        Path, [&](SQLite::Database& database) { return seals::CheckAll(database, signers); });
}

}  // namespace Norvak
