#pragma once

#include <string_view>

// OpenSSH's pattern lists, as in the principals and namespaces= of an
// allowed signers file: patterns separated by commas, each matching a
// whole text, where '*' stands for any run of characters (none included)
// and '?' for any one; a pattern preceded by '!' is negated. Matching is
// case-sensitive. Both functions hold no state and may run in any number of
// threads.
namespace Norvak::identity {

// True when `text` matches the whole `pattern`.
bool MatchPattern(std::string_view text, std::string_view pattern);

// True when `text` matches at least one pattern of `list` that is not
// negated and none that is: a negated match wins over every other, so
// "*,!mallory" matches everyone but mallory, and a list of negated
// patterns alone matches nothing.
bool MatchPatternList(std::string_view text, std::string_view list);

}  // namespace Norvak::identity
