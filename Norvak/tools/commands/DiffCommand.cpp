/*
 * Compares two entries of one record file for `norvak diff`. The file's history is read once, both
 * entries are looked up by id and printed, and only when their content digests differ are the two
 * contents loaded again and passed to UnifiedDiff under DiffLimits. Every library read goes
 * through ReadFile, so an ordinary failure becomes status 2 while a digest mismatch keeps status
 * 3, giving diff(1)'s 0 identical, 1 different, 2 trouble.
 */
#include "commands/DiffCommand.h"

#include <norvak/Exception.h>
#include <norvak/Record.h>
#include <norvak/Text.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>

#include "cli/Failure.h"
#include "formats/EntryFields.h"
#include "formats/LineDiff.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

// Exit status when the comparison could not be made, as diff(1) gives it.
constexpr int kTrouble = 2;

// Parses the whole operand as a decimal id. A sign, leading spaces, trailing characters ("12abc"
// stops at 'a'), zero or a value beyond int all end in UsageError instead of selecting some other
// entry.
int EntryId(const std::string& text) {
    int id = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    if (error != std::errc() || stop != end || id < 1) {
        throw UsageError("entry ids are whole numbers from 1, not '" + text + "'");
    }
    return id;
}

// Runs a read of the record file; a failure ends the command with status 2,
// or 3 when it is content whose digest does not match.
template <typename Call>
decltype(auto) ReadFile(const std::string& file, Call&& read) {
    // The outer catch turns only a Failure of status kFailure into kTrouble, keeping its message.
    // A kFindings Failure, such as the one for a digest mismatch, is rethrown as it is.
    try {
        return Attempt(
            "cannot compare entries of " + file,
            [&] {
                try {
                    return std::forward<Call>(read)();
                } catch (const Exception& failure) {
                    // The library step that this code treats as a mismatched content digest
                    // becomes a kFindings failure. Any other library exception is rethrown
                    // unchanged.
                    if (failure.GetText() == L"NorvakProxy:1640") {
                        throw LibraryFailure("refusing to compare entries of " + file, failure,
                                             kFindings, "a content's digest does not match");
                    }
                    throw;
                }
            },
            file);
    } catch (const Failure& failure) {
        if (failure.status() == kFailure) {
            throw Failure(kTrouble, failure.what());
        }
        throw;
    }
}

const EntryInfo& Find(const std::vector<EntryInfo>& entries, int id, const std::string& file) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const EntryInfo& entry) { return entry.id == id; });
    // An id absent from the history is trouble (status 2), not a difference.
    if (found == entries.end()) {
        throw Failure(kTrouble, file + " has no entry " + std::to_string(id));
    }
    // This check runs before anything is printed, so an entry whose content does not match its
    // digest yields no output and status kFindings. A mismatch of the field digest alone is shown
    // by PrintEntry instead.
    if (!found->contentMatches) {
        throw Failure(kFindings, "refusing to compare entries of " + file + ": entry " +
                                     std::to_string(id) + "'s content digest does not match");
    }
    return *found;
}

void PrintEntry(const EntryInfo& entry) {
    std::cout << "entry " << entry.id << ": published " << (entry.published ? "yes" : "no")
              << ", modified " << Printable(entry.modified) << ", user " << Printable(entry.user)
              << ", size " << (entry.contentSize ? std::to_string(*entry.contentSize) : "-")
              << ", sha256 "
              << (entry.contentSha256 ? ContentSha256Hex(entry) : "-")
              // Its published flag, time, user or action may not be what was
              // signed: the line shows them all the same, and says so.
              << (entry.fieldsMatch ? "" : " (field digest does not match)") << '\n';
}

bool IsText(const std::vector<unsigned char>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.find('\0') == std::string_view::npos && IsUtf8(text);
}

}  // namespace

int RunDiff(const Invocation& invocation) {
    const std::string& file = invocation.operands[0];
    const int first = EntryId(invocation.operands[1]);
    const int second = EntryId(invocation.operands[2]);
    Record record;
    record.Path = FromUtf8(file);
    const std::vector<EntryInfo> entries = ReadFile(file, [&] { return record.History(); });
    const EntryInfo& a = Find(entries, first, file);
    const EntryInfo& b = Find(entries, second, file);
    PrintEntry(a);
    PrintEntry(b);
    // This compares the optional digests, so two entries that both lack content also count as
    // identical, as does the same id given twice.
    if (a.contentSha256 == b.contentSha256) {
        std::cout << "contents identical\n";
        return kSuccess;
    }
    std::cout << "contents differ\n";

    const DiffLimits limits;
    const auto small = [&](const EntryInfo& entry) {
        // An entry without a size counts as 0 bytes, and so as small.
        return entry.contentSize.value_or(0) <= limits.largestBytes;
    };
    if (!small(a) || !small(b)) {
        std::cout << "(too large to compare line by line)\n";
        return 1;
    }
    // Read again, each refused when its digest does not match now.
    const auto content = [&](const EntryInfo& entry) {
        const int id = static_cast<int>(entry.id);
        // An entry without content is compared as empty. One with content is read again through
        // ReadFile, so a digest that no longer matches at load time still ends the command with
        // status 3.
        return entry.contentSize ? ReadFile(file, [&] { return record.LoadEntry(id); })
                                 : std::vector<unsigned char>();
    };
    const std::vector<unsigned char> before = content(a), after = content(b);
    if (!IsText(before) || !IsText(after)) {
        std::cout << "(not both text: no line diff)\n";
        return 1;
    }
    const std::optional<std::string> diff =
        UnifiedDiff(std::string_view(reinterpret_cast<const char*>(before.data()), before.size()),
                    std::string_view(reinterpret_cast<const char*>(after.data()), after.size()),
                    Printable(file) + "#" + std::to_string(first),
                    Printable(file) + "#" + std::to_string(second), limits);
    if (diff) {
        std::cout << *diff;
    } else {
        std::cout << "(too many changes to compare line by line)\n";
    }
    // Differing contents give 1 whether or not a line diff could be printed.
    return 1;
}

}  // namespace Norvak::cli
