#pragma once

#include "cli/Arguments.h"

// `norvak history` and `norvak audit`: the entries of a record file and the
// events of an audit log, listed as text or (--json, --csv) for scripts,
// with the anchor of what they list written on request. Neither changes a
// file but the anchor file.
namespace Norvak::cli {

inline const Option kVerifyOption = {"--verify", nullptr, nullptr,
                                     "recompute every event's digest and look for deleted events"};

// Lists every entry of FILE with its digests' verdicts; with --anchor also
// writes the anchor of its published versions. Returns 0, or 3 when any
// entry fails. Throws UsageError for --json with --csv; Failure when FILE
// cannot be read or the anchor cannot be written.
int RunHistory(const Invocation& invocation);

// Lists every event of the audit log; with --verify also its altered and
// deleted events and, with --anchor, whether it extends that anchor;
// without --verify, --anchor writes its anchor. Returns 0, or 3 on a
// finding of --verify. Throws UsageError when no log is named, for --json
// with --csv; Failure when the log or an anchor cannot be read or written.
int RunAudit(const Invocation& invocation);

}  // namespace Norvak::cli
