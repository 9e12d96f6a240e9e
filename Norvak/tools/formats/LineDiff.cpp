#include "formats/LineDiff.h"

#include <algorithm>
#include <vector>

#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

constexpr std::size_t kContext = 3;

// The lines of `text`, each with its LF when it has one.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

enum class Edit { Keep, Delete, Insert };

// The shortest edit script turning a[0..n) into b[0..m) (Myers' greedy
// algorithm), or nullopt when it needs more than `most` edits. The frontier
// of every round is kept for the way back: (most + 1)^2 numbers at worst.
std::optional<std::vector<Edit>> ShortestEdits(const std::vector<std::string_view>& a,
                                               const std::vector<std::string_view>& b,
                                               std::size_t most) {
    const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
    const long limit = std::min<long>(n + m, static_cast<long>(most));
    // frontier[k + limit + 1]: the furthest x reached on diagonal k = x - y.
    std::vector<long> frontier(2 * limit + 3, 0);
    const long offset = limit + 1;
    std::vector<std::vector<long>> rounds;
    long found = -1;
    for (long d = 0; d <= limit && found < 0; ++d) {
        for (long k = -d; k <= d; k += 2) {
            long x = (k == -d || (k != d && frontier[offset + k - 1] < frontier[offset + k + 1]))
                         ? frontier[offset + k + 1]
                         : frontier[offset + k - 1] + 1;
            long y = x - k;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            frontier[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
            }
        }
        rounds.emplace_back(frontier.begin() + offset - d, frontier.begin() + offset + d + 1);
    }
    if (found < 0) {
        return std::nullopt;
    }
    std::vector<Edit> edits;
    long x = n, y = m;
    for (long d = found; d > 0; --d) {
        const std::vector<long>& before = rounds[d - 1];  // diagonals -(d-1)..d-1
        const auto at = [&](long k) { return before[k + d - 1]; };
        const long k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const long previousK = down ? k + 1 : k - 1;
        const long previousX = at(previousK), previousY = previousX - previousK;
        while (x > previousX + (down ? 0 : 1) && y > previousY + (down ? 1 : 0)) {
            edits.push_back(Edit::Keep);
            --x;
            --y;
        }
        edits.push_back(down ? Edit::Insert : Edit::Delete);
        x = previousX;
        y = previousY;
    }
    for (; x > 0; --x) {
        edits.push_back(Edit::Keep);
    }
    std::reverse(edits.begin(), edits.end());
    return edits;
}

// "start,count" of one side of a hunk header, as diff -u writes it.
std::string Range(std::size_t first, std::size_t count) {
    if (count == 1) {
        return std::to_string(first + 1);
    }
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

// Adds `line` after `mark`, escaped as Printable shows it but for its TABs,
// so that content cannot move the cursor, clear the lines above or turn
// itself around on the terminal.
void AddLine(std::string& out, char mark, std::string_view line) {
    out += mark;
    const bool ended = !line.empty() && line.back() == '\n';
    out += Printable(ended ? line.substr(0, line.size() - 1) : line, Tabs::Kept);
    out += ended ? "\n" : "\n\\ No newline at end of file\n";
}

}  // namespace

std::optional<std::string> UnifiedDiff(std::string_view before, std::string_view after,
                                       std::string_view beforeName, std::string_view afterName,
                                       const DiffLimits& limits) {
    if (before.size() > limits.largestBytes || after.size() > limits.largestBytes) {
        return std::nullopt;
    }
    const std::vector<std::string_view> a = Lines(before), b = Lines(after);
    if (a.size() > limits.mostLines || b.size() > limits.mostLines) {
        return std::nullopt;
    }
    if (a == b) {
        return std::string();
    }
    const std::optional<std::vector<Edit>> edits = ShortestEdits(a, b, limits.mostEdits);
    if (!edits) {
        return std::nullopt;
    }

    std::string out = "--- " + std::string(beforeName) + "\n+++ " + std::string(afterName) + "\n";
    const std::vector<Edit>& script = *edits;
    // Walks the script; a hunk runs from kContext lines before a change to
    // kContext lines after the last change that is closer than 2 * kContext
    // kept lines to the one before it.
    std::size_t at = 0, ai = 0, bi = 0;
    while (at < script.size()) {
        if (script[at] == Edit::Keep) {
            ++at;
            ++ai;
            ++bi;
            continue;
        }
        const std::size_t lead = std::min({kContext, ai, bi});
        std::size_t start = at - lead, end = at;
        // Finds where the hunk ends: after the last change followed by more
        // than 2 * kContext kept lines, or by the end of the script.
        while (end < script.size()) {
            std::size_t kept = 0;
            while (end + kept < script.size() && script[end + kept] == Edit::Keep) {
                ++kept;
            }
            if (end + kept == script.size() || kept > 2 * kContext) {
                end += std::min(kept, kContext);
                break;
            }
            end += kept;
            while (end < script.size() && script[end] != Edit::Keep) {
                ++end;
            }
        }
        std::size_t x = ai - lead, y = bi - lead;
        std::size_t countA = 0, countB = 0;
        for (std::size_t i = start; i < end; ++i) {
            countA += script[i] != Edit::Insert;
            countB += script[i] != Edit::Delete;
        }
        out += "@@ -" + Range(x, countA) + " +" + Range(y, countB) + " @@\n";
        for (std::size_t i = start; i < end; ++i) {
            switch (script[i]) {
                case Edit::Keep:
                    AddLine(out, ' ', a[x++]);
                    ++y;
                    break;
                case Edit::Delete:
                    AddLine(out, '-', a[x++]);
                    break;
                case Edit::Insert:
                    AddLine(out, '+', b[y++]);
                    break;
            }
        }
        at = end;
        ai = x;
        bi = y;
    }
    return out;
}

}  // namespace Norvak::cli
