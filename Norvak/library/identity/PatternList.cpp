/*
 * Matches text against OpenSSH-style patterns. MatchPattern checks one pattern against the whole
 * text with a greedy scan that backtracks only to the last '*'. MatchPatternList splits a comma
 * list and runs MatchPattern on each piece, stopping at the first negated hit.
 */
#include "identity/PatternList.h"

#include <algorithm>

namespace Norvak::identity {

bool MatchPattern(std::string_view text, std::string_view pattern) {
    // Greedy matching with one point to come back to: the last '*' seen
    // and the place in the text it was tried from.
    std::size_t t = 0, p = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            // On a mismatch after a '*', that star swallows one more character and matching
            // restarts just after it. For example, "abc" against "a*c" fails 'c' on 'b', retries
            // from 'c', and ends with both used up.
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool MatchPatternList(std::string_view text, std::string_view list) {
    bool matched = false;
    for (;;) {
        // An empty list, or an empty piece between commas, is the empty pattern, which matches
        // only empty text.
        const std::size_t comma = std::min(list.find(','), list.size());
        std::string_view pattern = list.substr(0, comma);
        const bool negated = pattern.starts_with('!');
        if (negated) {
            pattern.remove_prefix(1);
        }
        if (MatchPattern(text, pattern)) {
            if (negated) {
                return false;
            }
            matched = true;
        }
        if (comma == list.size()) {
            return matched;
        }
        list.remove_prefix(comma + 1);
    }
}

}  // namespace Norvak::identity
