#pragma once

#include "cli/Arguments.h"

// How a command that reads files prints what it finds: as text for people,
// or (--json, --csv) for scripts and spreadsheets.
namespace Norvak::cli {

inline const Option kJsonOption = {"--json", nullptr, nullptr, "print JSON for scripts"};
inline const Option kCsvOption = {"--csv", nullptr, nullptr,
                                  "print CSV (RFC 4180) for spreadsheets; a text field that "
                                  "begins with = + - @, a tab or CR gets a leading ' (OWASP)"};

enum class Format { Text, Json, Csv };

// The format the command line asks for. Throws UsageError when it asks for
// both --json and --csv.
Format ChosenFormat(const Invocation& invocation);

}  // namespace Norvak::cli
