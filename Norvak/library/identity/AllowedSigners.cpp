/*
 * Parses an allowed signers list in OpenSSH's format and answers whether it trusts a key for a
 * principal, namespace and time. Parse walks the content lines, and each line gives principals,
 * then optional options, then a public key. Each reader moves a string_view past what it consumed.
 * A malformed line is skipped and noted with its line number instead of failing the whole list.
 * ParseSignerTime turns option times into time_t, and Trusts accepts a key when any entry matches
 * it on every field that entry sets.
 */
#include "identity/AllowedSigners.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "identity/Error.h"
#include "identity/PatternList.h"
#include "identity/TextFile.h"

namespace Norvak::identity {
namespace {

// Passed to ReadTextFile as the largest list it reads, 4 MiB.
constexpr std::size_t kLargestList = 4 * 1024 * 1024;
// Carriage return counts as blank, so lines ending in CRLF split the same way.
constexpr std::string_view kBlank = " \t\r";

// Why a line is skipped.
struct Skipped {
    std::string why;
};

// The number in the `size` digits of `text` at `offset`, if all are digits.
std::optional<int> Digits(std::string_view text, std::size_t offset, std::size_t size) {
    int value = 0;
    const char* first = text.data() + offset;
    const char* last = first + size;
    // all_of rejects what from_chars would accept or stop short at, such as "-1" in a two-digit
    // field.
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::from_chars(first, last, value).ptr != last) {
        return std::nullopt;
    }
    return value;
}

void SkipBlanks(std::string_view& text) {
    // An all-blank view has no non-blank position (npos), which min clamps to the size, emptying
    // the view.
    text.remove_prefix(std::min(text.find_first_not_of(kBlank), text.size()));
}

// The principals field: up to the first blank, or between double quotes.
std::string TakePrincipals(std::string_view& line) {
    std::string_view principals;
    if (line.starts_with('"')) {
        const std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) {
            throw Skipped{"the principals' quote is not closed"};
        }
        principals = line.substr(1, close - 1);
        line.remove_prefix(close + 1);
        if (!line.empty() && kBlank.find(line.front()) == std::string_view::npos) {
            throw Skipped{"text follows the principals' closing quote"};
        }
    } else {
        const std::size_t end = std::min(line.find_first_of(kBlank), line.size());
        principals = line.substr(0, end);
        line.remove_prefix(end);
    }
    // An empty field, such as a pair of empty quotes, has no principal to match and is skipped.
    if (principals.empty()) {
        throw Skipped{"no principals"};
    }
    SkipBlanks(line);
    return std::string(principals);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // The cast to unsigned char keeps tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The value of an option after its '=': text in double quotes, where \"
// stands for a quote; `options` moves past it.
std::string TakeQuoted(std::string_view& options, std::string_view name) {
    if (!options.starts_with('"')) {
        throw Skipped{"the value of " + std::string(name) + " is not in double quotes"};
    }
    std::string value;
    for (std::size_t i = 1; i < options.size(); ++i) {
        // Only a backslash before a quote is an escape: "a\"b" reads as a"b, while \x keeps both
        // characters.
        if (options[i] == '\\' && i + 1 < options.size() && options[i + 1] == '"') {
            value += '"';
            ++i;
        } else if (options[i] == '"') {
            options.remove_prefix(i + 1);
            return value;
        } else {
            value += options[i];
        }
    }
    throw Skipped{"the value of " + std::string(name) + " has no closing quote"};
}

std::time_t TakeTime(std::string_view& options, std::string_view name) {
    const std::string text = TakeQuoted(options, name);
    const std::optional<std::time_t> time = ParseSignerTime(text);
    if (!time) {
        throw Skipped{std::string(name) + " \"" + text + "\" is not a time"};
    }
    return *time;
}

// Reads the options at the start of `line` into `entry`, when there are
// any; `line` moves past them.
template <typename Entry>
void TakeOptions(std::string_view& line, Entry& entry) {
    constexpr std::string_view kNames[] = {"cert-authority",
                                           "namespaces=", "valid-after=", "valid-before="};
    const std::string_view firstWord = line.substr(0, line.find_first_of(kBlank));
    // If no known option name starts the line, there are no options and the key follows. The
    // exception is a first word holding '=', such as foo=1, which is an unknown option.
    if (std::none_of(std::begin(kNames), std::end(kNames),
                     [&](std::string_view name) { return StartsWithNoCase(line, name); })) {
        if (firstWord.find('=') != std::string_view::npos) {
            throw Skipped{"unknown option in \"" + std::string(firstWord) + "\""};
        }
        return;
    }
    for (;;) {
        // cert-authority is checked on every pass, so it is refused after a comma too.
        if (StartsWithNoCase(line, "cert-authority")) {
            throw Skipped{"cert-authority is not supported (certificates are not taken)"};
        }
        const std::size_t equals = line.find('=');
        const std::string name(line.substr(0, equals));
        std::string lowered(name);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Text with no '=' is no option. A name holding a blank or comma means the '=' lies beyond
        // this word, for example in a key's base64 padding.
        if (equals == std::string_view::npos || name.find_first_of(" \t\r,") != std::string::npos) {
            throw Skipped{"unknown option in \"" + std::string(firstWord) + "\""};
        }
        line.remove_prefix(equals + 1);
        // The !entry checks let each option appear once; a second namespaces= falls to the
        // repeated branch.
        if (lowered == "namespaces" && !entry.namespaces) {
            entry.namespaces = TakeQuoted(line, lowered);
        } else if (lowered == "valid-after" && !entry.validAfter) {
            entry.validAfter = TakeTime(line, lowered);
        } else if (lowered == "valid-before" && !entry.validBefore) {
            entry.validBefore = TakeTime(line, lowered);
        } else {
            throw Skipped{"unknown or repeated option " + name};
        }
        // Options are joined by commas with no blanks between; anything but a comma ends them.
        if (!line.starts_with(',')) {
            break;
        }
        line.remove_prefix(1);
    }
    if (!line.empty() && kBlank.find(line.front()) == std::string_view::npos) {
        throw Skipped{"text follows the options"};
    }
    SkipBlanks(line);
}

}  // namespace

std::optional<std::time_t> ParseSignerTime(std::string_view text) {
    // A trailing Z reads the time as UTC; without it, the time is local.
    const bool utc = text.ends_with('Z');
    if (utc) {
        text.remove_suffix(1);
    }
    // The accepted forms are YYYYMMDD, YYYYMMDDHHMM and YYYYMMDDHHMMSS; a missing hour, minute or
    // second reads as 0.
    if (text.size() != 8 && text.size() != 12 && text.size() != 14) {
        return std::nullopt;
    }
    std::tm fields{};
    const std::optional<int> year = Digits(text, 0, 4), month = Digits(text, 4, 2),
                             day = Digits(text, 6, 2);
    const std::optional<int> hour = text.size() > 8 ? Digits(text, 8, 2) : 0;
    const std::optional<int> minute = text.size() > 8 ? Digits(text, 10, 2) : 0;
    const std::optional<int> second = text.size() > 12 ? Digits(text, 12, 2) : 0;
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;
    fields.tm_isdst = -1;
    // Both calls normalise out-of-range fields and write the result back into `fields`, which the
    // day check below relies on.
    const std::time_t time = utc ? ::timegm(&fields) : std::mktime(&fields);
    // A day the month does not have (31 April) comes back as another day.
    if (time == -1 || fields.tm_mday != *day) {
        return std::nullopt;
    }
    return time;
}

AllowedSigners AllowedSigners::Parse(std::string_view text) {
    AllowedSigners list;
    for (const ContentLine& content : ContentLines(text)) {
        std::string_view line = content.text;
        const std::string where = "line " + std::to_string(content.number) + ": ";
        try {
            // PublicKey({}) only fills the slot until the key is read at the end of the line.
            Entry entry{TakePrincipals(line), {}, {}, {}, PublicKey({})};
            TakeOptions(line, entry);
            // The rest of the line after principals and options is the key; an Error from reading
            // it becomes a note too.
            entry.key = PublicKey::FromLine(line);
            list.entries_.push_back(std::move(entry));
        } catch (const Skipped& skipped) {
            list.notes_.push_back(where + skipped.why + "; line skipped");
        } catch (const Error& error) {
            list.notes_.push_back(where + error.what() + "; line skipped");
        }
    }
    return list;
}

AllowedSigners AllowedSigners::ReadFile(const std::string& path) {
    return Parse(ReadTextFile(path, kLargestList, "allowed signers file"));
}

// An entry trusts when its key equals `key`, `principal` matches its patterns and every option it
// sets holds. Namespaces must match `space`, and `when` must lie within the bounds, both
// inclusive. Unset options allow anything.
bool AllowedSigners::Trusts(const PublicKey& key, std::string_view principal,
                            std::string_view space, std::time_t when) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.key == key && MatchPatternList(principal, entry.principals) &&
               (!entry.namespaces || MatchPatternList(space, *entry.namespaces)) &&
               (!entry.validAfter || when >= *entry.validAfter) &&
               (!entry.validBefore || when <= *entry.validBefore);
    });
}

}  // namespace Norvak::identity
