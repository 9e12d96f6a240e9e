#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/keys/PublicKey.h"

// The list of trusted signers that ssh-keygen -Y verify reads (the ALLOWED
// SIGNERS section of ssh-keygen(1)), the model git uses for signed commits.
// Each line:
//
//   PRINCIPALS [OPTIONS] KEYTYPE BASE64 [COMMENT]
//
// PRINCIPALS is a pattern list (PatternList.h), in double quotes when it
// must hold blanks. OPTIONS, separated by commas, are namespaces="LIST" (a
// pattern list of the namespaces the key may sign in), valid-after="TIME",
// valid-before="TIME" and cert-authority; option names are not
// case-sensitive. Blank lines and lines starting with '#' say nothing.
//
// Lines that cannot grant trust here are skipped, each with a note:
// cert-authority lines (a certificate authority vouches for certificates,
// which are not taken: the key on such a line signs nothing itself, and a
// list mixing such lines with plain ones stays usable for the plain ones),
// keys of other types than ssh-ed25519, and malformed lines (as
// ssh-keygen skips what it cannot parse). Skipping only ever takes trust
// away, never grants it.
namespace Norvak::identity {

// Once made, a list does not change: any number of threads may ask it at
// once.
class AllowedSigners {
  public:
    // The list in `text`. Never throws for its content (see the notes).
    static AllowedSigners Parse(std::string_view text);

    // The list in the file at `path` (at most 4 MiB, no link, no pipe).
    // Throws what ReadTextFile (TextFile.h) throws.
    static AllowedSigners ReadFile(const std::string& path);

    // True when some line trusts `key` for `principal` in namespace
    // `space` at `when`: its key is `key`, its principals match
    // `principal`, its namespaces (when given) match `space`, and `when` is
    // neither before its valid-after nor after its valid-before.
    bool Trusts(const PublicKey& key, std::string_view principal, std::string_view space,
                std::time_t when) const;

    // One note per skipped line, "line N: why".
    const std::vector<std::string>& notes() const { return notes_; }

  private:
    struct Entry {
        std::string principals;
        std::optional<std::string> namespaces;
        std::optional<std::time_t> validAfter;
        std::optional<std::time_t> validBefore;
        PublicKey key;
    };

    std::vector<Entry> entries_;
    std::vector<std::string> notes_;
};

// The time `text` gives in the form of valid-after and valid-before:
// YYYYMMDD, YYYYMMDDHHMM or YYYYMMDDHHMMSS, in UTC when followed by 'Z',
// else in local time; nothing when it is not such a time.
std::optional<std::time_t> ParseSignerTime(std::string_view text);

}  // namespace Norvak::identity
