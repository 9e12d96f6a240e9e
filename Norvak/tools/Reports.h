#pragma once

#include "Arguments.h"

// The commands that read a record file or an audit log and print what they
// find, as text or (--json) as JSON. None of them changes a file.
namespace Norvak::cli {

inline const Option kJsonOption = {"--json", nullptr, nullptr, "print JSON for scripts"};
inline const Option kIdOption = {.name = "--id",
                                 .shortName = nullptr,
                                 .valueName = "N",
                                 .help = "check entry N only",
                                 .positiveNumber = true};
inline const Option kVerifyOption = {"--verify", nullptr, nullptr,
                                     "recompute every event's digest and look for deleted events"};

int RunVerify(const Invocation& invocation);
int RunHistory(const Invocation& invocation);
int RunOwner(const Invocation& invocation);
int RunAudit(const Invocation& invocation);

}  // namespace Norvak::cli
