#pragma once

#include <norvak/Record.h>

#include <string>

#include "cli/Arguments.h"

// `norvak create`, `save`, `load` and `publish`: a record file made, content
// saved into its working copy, a version's content written out, the working
// copy published.
namespace Norvak::cli {

inline const Option kForceOption = {"--force", nullptr, nullptr,
                                    "replace a file that is already there"};
inline const Option kActionOption = {"--action", nullptr, "TEXT",
                                     "name the change (default: Modified)"};
inline const Option kPublishedOption = {
    "--published", nullptr, nullptr,
    "load the earliest published version instead of the working copy"};
inline const Option kEntryOption = {
    .name = "--id",
    .shortName = nullptr,
    .valueName = "N",
    .help = "load entry N, published or not (see history for the ids)",
    .positiveNumber = true};
inline const Option kOutputOption = {"--output", "-o", "OUTPUT",
                                     "write the content to OUTPUT instead of standard output"};

// The handle on the record file at `file`, by its canonical path
// (CanonicalPath), so that the events the library logs say which file they
// are about; the library opens it afresh in every operation. Parse refused
// every name that is not UTF-8, so the handle's wide text names exactly the
// file given.
Record RecordAt(const std::string& file);

// Makes the record file FILE; refuses one that is there without --force.
// Returns 0. Throws Failure (status 1).
int RunCreate(const Invocation& invocation);

// Saves INPUT (a file, read in pieces, or all of standard input) into the
// working copy of FILE, named by --action. Returns 0. Throws Failure.
int RunSave(const Invocation& invocation);

// Writes the content of the working copy, the earliest published version
// (--published) or entry N (--id) to standard output or --output. Returns 0.
// Throws UsageError for --id with --published; Failure: status 3 when the
// content's digest does not match (nothing written), 1 otherwise.
int RunLoad(const Invocation& invocation);

// Publishes the working copy of FILE. Returns 0. Throws Failure (status 1).
int RunPublish(const Invocation& invocation);

}  // namespace Norvak::cli
