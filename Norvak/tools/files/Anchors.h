#pragma once

#include <norvak/Anchor.h>

#include <ostream>
#include <string>

#include "cli/Arguments.h"
#include "formats/Json.h"

// Anchors kept outside the files: written to an anchor file, read back from
// one, and a file checked against one. An anchor file is the few lines of
// Anchor::ToText.
namespace Norvak::cli {

inline const Option kWriteAnchorOption = {"--anchor", nullptr, "ANCHOR",
                                          "write the file's anchor to ANCHOR, to keep elsewhere"};
inline const Option kCheckAnchorOption = {
    "--anchor", nullptr, "ANCHOR", "also check that the file still extends the anchor in ANCHOR"};
inline const Option kAuditAnchorOption = {
    "--anchor", nullptr, "ANCHOR",
    "write the log's anchor to ANCHOR; with --verify, check the log against it instead"};

// The anchor file the command writes (`history --anchor`, `audit --anchor`
// without --verify), or nullptr: a file to write that must not be one the
// command reads or the audit log.
const std::string* WrittenAnchor(const Invocation& invocation);

// Takes the anchor of the file at `file` (an audit log or a record file, as
// `kind` says) and writes it to `anchorPath` as WriteOutput does: beside it
// and renamed in, never into a file that is there nor through a link.
// Throws Failure (status 1).
void WriteAnchor(Anchor::Kind kind, const std::string& file, const std::string& anchorPath);

// What checking a file against an anchor file found.
struct AnchorVerdict {
    std::string anchorPath;
    Anchor anchor;
    AnchorCheck check;
};

// Reads the anchor in `anchorPath` and checks the file at `file` against
// it. Throws Failure: status 66 when no file is at `anchorPath`, 1 when it
// cannot be read (a link, or not a regular file: a pipe is never waited
// on), does not hold an anchor, holds one of the other kind than
// `kind`, or the file cannot be read.
AnchorVerdict CheckAgainstAnchor(Anchor::Kind kind, const std::string& file,
                                 const std::string& anchorPath);

// One line on `out`: that `file` extends the anchor, or why it does not.
void PrintAnchorVerdict(std::ostream& out, const std::string& file, const AnchorVerdict& verdict);

// The verdict as the value of an object member: the anchor file, whether
// the file extends it, the ids and the finding.
void WriteAnchorVerdict(JsonWriter& json, const AnchorVerdict& verdict);

}  // namespace Norvak::cli
