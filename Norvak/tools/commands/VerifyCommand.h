#pragma once

#include "cli/Arguments.h"

// `norvak verify`: the digests of every entry of one record file checked,
// or of many record files at once (the files named, or every file under the
// folders named), checked in parallel and reported in order.
namespace Norvak::cli {

inline const Option kIdOption = {.name = "--id",
                                 .shortName = nullptr,
                                 .valueName = "N",
                                 .help = "check entry N only",
                                 .positiveNumber = true};
inline const Option kRecursiveOption = {"--recursive", "-r", nullptr,
                                        "check every file under each folder DIR (links are "
                                        "reported, not followed)"};
inline const Option kJobsOption = {.name = "--jobs",
                                   .shortName = "-j",
                                   .valueName = "N",
                                   .help = "check N files at once (default: one per core)",
                                   .positiveNumber = true};
inline const Option kShardOption = {"--shard", nullptr, "K/N",
                                    "check only the files of share K of N (1 <= K <= N)"};

// One file (one operand, not a folder, none of --recursive, --jobs, --shard,
// --csv): prints a verdict per entry, or of entry N only (--id), and checks
// the file against an anchor (--anchor). Many files: prints one line per
// file (or JSON, or CSV rows) and a summary. Returns 0 when everything
// verifies, 3 when anything has a finding or cannot be read. Throws
// UsageError for a bad --shard, or --id or --anchor with many files;
// Failure when the one file cannot be read or has no entry N.
int RunVerify(const Invocation& invocation);

}  // namespace Norvak::cli
