#pragma once

#include <norvak/History.h>
#include <norvak/Seal.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"

// The seals of a record file checked for the commands that show them
// (verify, history, report), and the published versions that lack one.
namespace Norvak::cli {

inline const Option kTrustOption = {
    "--trust", nullptr, "ALLOWED_SIGNERS",
    "check each seal's key against this OpenSSH allowed_signers file"};
inline const Option kRequireOption = {
    "--require", nullptr, "MEANING",
    "find every published version without a valid seal of MEANING (needs --trust)"};

// What seals are checked against: the trust list and required meaning that
// --trust and --require name. The list is read once, when made.
class SealPolicy {
  public:
    // No list: seals are "not checked".
    SealPolicy() = default;
    // Reads the list --trust names and tells its skipped lines on standard
    // error. Throws UsageError for --require without --trust, Failure when
    // the list cannot be read.
    explicit SealPolicy(const Invocation& invocation);

    const TrustList* Trust() const { return trust_ ? &*trust_ : nullptr; }
    // The meaning every published version needs; empty when none.
    const std::wstring& Require() const { return require_; }

  private:
    std::optional<TrustList> trust_;
    std::wstring require_;
};

// The seals of one record file with their verdicts.
struct SealReview {
    std::vector<SealCheck> seals;  // by id
    // The published versions without a seal; with a required meaning,
    // those without a valid seal of it.
    std::vector<std::int64_t> unsealed;
    bool trusted = false;   // checked against a trust list
    bool required = false;  // a meaning was required: an unsealed version is a finding
    // Whether the seals were read: only a record file under the database
    // key has them read, not an export or plain record file from elsewhere.
    bool read = true;

    // Seals whose verdict is a finding, and when required unsealed versions.
    std::size_t Findings() const;
    // Whether there is anything to show: seals, or a trust list asked for.
    bool Shown() const { return !seals.empty() || trusted; }
};

// Checks the seals of the file at `path` (UTF-8) as `policy` says;
// `entries` are its entries as History gives them. `read`: whether it is a
// record file under the database key, whose seals are read; for any other
// none is, and with a required meaning every published version lacks it.
// Throws what Record::CheckSeals throws.
SealReview ReviewSeals(const std::string& path, bool read, const std::vector<EntryInfo>& entries,
                       const SealPolicy& policy);

}  // namespace Norvak::cli
