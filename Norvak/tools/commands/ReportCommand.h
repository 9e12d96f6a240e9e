#pragma once

#include "cli/Arguments.h"

// `norvak report --html OUT FILE|DIR`: the evidence report over record files
// and the audit log, written as one self-contained HTML file.
namespace Norvak::cli {

inline const Option kHtmlOption = {"--html", nullptr, "OUT",
                                   "write the report to OUT as one HTML file (required)"};
inline const Option kSignOption = {"--sign", nullptr, "KEY",
                                   "sign the report with KEY into OUT.sig (see seal add --key)"};

// Examines FILE, or every regular file under DIR, and the configured audit
// log, and writes the report to OUT (never through a link). Returns 0 when
// everything verifies, 3 when anything has a finding or cannot be read.
// Throws UsageError without --html or when OUT is a file examined or the
// audit log; Failure (66) when FILE|DIR does not exist, (1) when OUT cannot
// be written.
int RunReport(const Invocation& invocation);

}  // namespace Norvak::cli
