#pragma once

#include "cli/Arguments.h"

// The commands that read a record file or an audit log and print what they
// find, as text or (--json) as JSON. None of them changes a file.
namespace Norvak::cli {

inline const Option kJsonOption = {"--json", nullptr, nullptr, "print JSON for scripts"};
inline const Option kCsvOption = {"--csv", nullptr, nullptr,
                                  "print CSV (RFC 4180) for spreadsheets; a text field that "
                                  "begins with = + - @, a tab or CR gets a leading ' (OWASP)"};
inline const Option kIdOption = {.name = "--id",
                                 .shortName = nullptr,
                                 .valueName = "N",
                                 .help = "check entry N only",
                                 .positiveNumber = true};
inline const Option kVerifyOption = {"--verify", nullptr, nullptr,
                                     "recompute every event's digest and look for deleted events"};

// How a command prints what it finds.
enum class Format { Text, Json, Csv };

// The format the command line asks for. Throws UsageError when it asks for
// both --json and --csv.
Format ChosenFormat(const Invocation& invocation);

int RunVerify(const Invocation& invocation);
int RunHistory(const Invocation& invocation);
int RunOwner(const Invocation& invocation);
int RunAudit(const Invocation& invocation);

}  // namespace Norvak::cli
