#pragma once

#include "cli/Arguments.h"

// `norvak verify` over many record files at once: the files named, or every
// file under the folders named, checked in parallel and reported in order.
namespace Norvak::cli {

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

// Whether the verify command line asks for the many-file form: more than one
// operand, a folder, or any of --recursive, --jobs, --shard, --csv.
bool VerifiesManyFiles(const Invocation& invocation);

// Checks the files and prints one line per file (or JSON, or CSV rows) and
// a summary. Returns 0 when every file verifies, 3 when any has a finding or
// cannot be read. Throws UsageError for a bad --shard, or --id with it.
int RunVerifyFiles(const Invocation& invocation);

}  // namespace Norvak::cli
