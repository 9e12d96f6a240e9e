/*
 * Writes a file's anchor to an anchor file, checks a file against an anchor read back from one,
 * and reports the verdict as a line of text or as a JSON object. WrittenAnchor names the anchor
 * path only for commands that write one. WriteAnchor takes the anchor through the library and
 * hands its text to WriteOutput. CheckAgainstAnchor reads the text with ReadAnchorText, parses it,
 * requires the kind asked for and only then checks the file, returning all that PrintAnchorVerdict
 * and WriteAnchorVerdict print.
 */
#include "files/Anchors.h"

#include <fcntl.h>
#include <norvak/Text.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/Failure.h"
#include "cli/Progress.h"
#include "files/ByteStreams.h"
#include "files/Descriptor.h"
#include "formats/Printable.h"

namespace Norvak::cli {
namespace {

// Far more than an anchor's text: a larger file is not one, and is not read
// whole.
constexpr std::size_t kLargestAnchorText = 4096;

const char* KindName(Anchor::Kind kind) {
    return kind == Anchor::Kind::AuditLog ? "an audit log" : "a record file";
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The text of the anchor file at `path`, refused when larger than any
// anchor. Opened without waiting on a pipe or a device and never through a
// link, and checked on the open descriptor, so that nothing put at `path`
// after it was checked is read instead.
std::string ReadAnchorText(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOFOLLOW makes
    // the open fail when the last name is a link.
    Descriptor input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (input.get() < 0) {
        throw Failure(kFailure, SystemError("cannot open the anchor " + path));
    }
    struct stat info {};
    if (::fstat(input.get(), &info) != 0) {
        throw Failure(kFailure, SystemError("cannot read the anchor " + path));
    }
    // The test is made on the descriptor already open, so the file tested is the file read.
    if (!S_ISREG(info.st_mode)) {
        throw Failure(kFailure, "cannot read the anchor " + path + ": not a regular file");
    }
    std::string text;
    char chunk[1024];
    for (;;) {
        const ssize_t got = ::read(input.get(), chunk, sizeof chunk);
        // A read interrupted by a signal has read nothing, so it is simply retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw Failure(kFailure, SystemError("cannot read the anchor " + path));
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // The size is tested after each chunk, so at most 4096 plus 1024 bytes are held before the
        // refusal, and a file of exactly 4096 bytes is accepted.
        if (text.size() > kLargestAnchorText) {
            throw Failure(kFailure, path + " does not hold an anchor (too large)");
        }
    }
}

}  // namespace

const std::string* WrittenAnchor(const Invocation& invocation) {
    // Without a command the name is empty and matches neither test, so nullptr comes back.
    const std::string name = invocation.command != nullptr ? invocation.command->name : "";
    // audit with --verify reads an anchor instead of writing one, so it writes nothing.
    const bool writes = name == "history" || (name == "audit" && !invocation.Has("--verify"));
    return writes ? invocation.Value(kWriteAnchorOption.name) : nullptr;
}

void WriteAnchor(Anchor::Kind kind, const std::string& file, const std::string& anchorPath) {
    const Anchor anchor = Attempt(
        "cannot take the anchor of " + file,
        [&] {
            // The kind decides which library call takes the anchor, and a failure of either is
            // reported as not being able to take the anchor of `file`.
            return kind == Anchor::Kind::AuditLog ? AnchorAuditLog(std::filesystem::path(file))
                                                  : AnchorRecord(std::filesystem::path(file));
        },
        file);
    const std::string text = anchor.ToText();
    // This Progress is made only for the phase that WriteOutput reports.
    Progress progress;
    WriteOutput(&anchorPath, std::vector<unsigned char>(text.begin(), text.end()), progress);
}

AnchorVerdict CheckAgainstAnchor(Anchor::Kind kind, const std::string& file,
                                 const std::string& anchorPath) {
    // Tested before reading, so a missing anchor file is reported apart from one that cannot be
    // read.
    RequireFile(anchorPath);
    const std::optional<Anchor> anchor = Anchor::Parse(ReadAnchorText(anchorPath));
    if (!anchor) {
        throw Failure(kFailure, anchorPath + " does not hold an anchor");
    }
    // An anchor of the other kind, such as an audit log's anchor given for a record file, is
    // refused before the file is touched.
    if (anchor->kind != kind) {
        throw Failure(kFailure, anchorPath + " holds the anchor of " + KindName(anchor->kind) +
                                    ", not of " + KindName(kind));
    }
    const AnchorCheck check = Attempt(
        "cannot check " + file + " against the anchor " + anchorPath,
        [&] { return CheckAnchor(*anchor, std::filesystem::path(file)); }, file);
    return {anchorPath, *anchor, check};
}

void PrintAnchorVerdict(std::ostream& out, const std::string& file, const AnchorVerdict& verdict) {
    // The anchor path and time pass through Printable, as the file name does, before they reach
    // the output.
    const std::string anchorPath = Printable(verdict.anchorPath);
    const std::string time = Printable(verdict.anchor.time);
    if (verdict.check.extends) {
        out << Printable(file) << ": extends the anchor " << anchorPath << " (up to id "
            << verdict.anchor.lastId << ", taken " << time << ")\n";
    } else {
        out << Printable(file) << ": does not extend the anchor " << anchorPath << " (taken "
            << time << "): " << Printable(verdict.check.finding) << '\n';
    }
}

void WriteAnchorVerdict(JsonWriter& json, const AnchorVerdict& verdict) {
    // last_id is the id the anchor was taken up to, and last_id_now is the last id the file holds
    // now.
    json.BeginObject()
        .Key("file")
        .String(FromUtf8(verdict.anchorPath))
        .Key("time")
        .String(FromUtf8(verdict.anchor.time))
        .Key("last_id")
        .Number(verdict.anchor.lastId)
        .Key("last_id_now")
        .Number(verdict.check.lastIdNow)
        .Key("extends")
        .Bool(verdict.check.extends)
        .Key("finding")
        .String(FromUtf8(verdict.check.finding))
        .EndObject();
}

}  // namespace Norvak::cli
