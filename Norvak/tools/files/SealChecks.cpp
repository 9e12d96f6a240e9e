/*
 * Builds the seal policy from the command line and applies it to one record file. The SealPolicy
 * constructor checks --require against --trust and reads the trust list once. ReviewSeals has
 * Record::CheckSeals give each seal a verdict against that list, then collects the published
 * entries that lack a qualifying seal. SealReview::Findings counts what those two results hold as
 * findings.
 */
#include "files/SealChecks.h"

#include <norvak/Record.h>
#include <norvak/Text.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "cli/Failure.h"
#include "formats/Printable.h"

namespace Norvak::cli {

SealPolicy::SealPolicy(const Invocation& invocation) {
    const std::string* path = invocation.Value(kTrustOption.name);
    // --require is checked before the early return for a missing --trust, so --require on its own
    // fails as a usage error instead of being silently ignored.
    if (const std::string* meaning = invocation.Value(kRequireOption.name)) {
        if (path == nullptr) {
            throw UsageError("--require needs --trust: only a trusted seal counts");
        }
        require_ = FromUtf8(*meaning);
    }
    if (path == nullptr) {
        return;
    }
    // Lines that TrustList skipped while reading are reported on standard error, one per line,
    // with the path shown through Printable. They do not stop the policy from being made.
    RequireFile(*path);
    trust_ = Attempt("cannot read the trust list " + *path,
                     [&] { return TrustList::Open(std::filesystem::path(*path)); });
    for (const std::string& note : trust_->Notes()) {
        std::cerr << "norvak: " << Printable(*path) << ": skipped " << Printable(note) << '\n';
    }
}

std::size_t SealReview::Findings() const {
    const auto broken = std::count_if(seals.begin(), seals.end(), [](const SealCheck& check) {
        return IsSealFinding(check.verdict);
    });
    // Unsealed versions count only when a meaning was required. For example, 1 broken seal and 2
    // unsealed versions give 3 findings with --require and 1 without.
    return static_cast<std::size_t>(broken) + (required ? unsealed.size() : 0);
}

SealReview ReviewSeals(const std::string& path, bool read, const std::vector<EntryInfo>& entries,
                       const SealPolicy& policy) {
    SealReview review{.seals = {},
                      .unsealed = {},
                      .trusted = policy.Trust() != nullptr,
                      .required = !policy.Require().empty(),
                      .read = read};
    if (read) {
        Record record;
        record.Path = FromUtf8(path);
        review.seals = record.CheckSeals(policy.Trust());
    }
    for (const EntryInfo& entry : entries) {
        // Seals not read are not missing, unless a meaning is required.
        if (!entry.published || (!read && !review.required)) {
            continue;
        }
        const bool sealed =
            std::any_of(review.seals.begin(), review.seals.end(), [&](const SealCheck& check) {
                // With no required meaning, any seal on the entry counts, whatever its verdict.
                // With one, only a Valid seal whose meaning equals it exactly counts.
                return check.seal.entryId == entry.id &&
                       (!review.required || (check.verdict == SealVerdict::Valid &&
                                             check.seal.meaning == policy.Require()));
            });
        if (!sealed) {
            review.unsealed.push_back(entry.id);
        }
    }
    return review;
}

}  // namespace Norvak::cli
