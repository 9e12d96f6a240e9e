#pragma once

#include <norvak/AuditReview.h>
#include <norvak/CrossCheck.h>

#include <string>
#include <vector>

#include "cli/Arguments.h"

// The cross-check of the record files under folders against the audit log,
// for `audit --verify --records` and the report, and the canonical paths the
// tool gives the library so that its events say which file they are about.
namespace Norvak::cli {

inline const Option kRecordsOption = {
    "--records",
    nullptr,
    "DIR",
    "with --verify, cross-check the record files under DIR against the log (repeatable)",
    false,
    true};

// `path` made absolute, with every folder on the way resolved (links,
// "." and ".."), and its last name kept as it is: a link there is not
// followed, so the path names what the operation will open or replace.
// UTF-8 in, UTF-8 out. Throws only std::bad_alloc; a folder that cannot be
// resolved is kept as written.
std::string CanonicalPath(const std::string& path);

// Cross-checks every regular file under `folders` (walked as verify -r
// walks them, links not followed), by canonical path, against `log`; the
// audit log at `logPath` itself is left out, and gone paths are listed only
// under `folders`. Throws std::bad_alloc.
CrossCheckReview CrossCheckFolders(const AuditLogReview& log,
                                   const std::vector<std::string>& folders,
                                   const std::string& logPath);

}  // namespace Norvak::cli
