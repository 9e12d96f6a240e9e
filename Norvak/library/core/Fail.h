#pragma once

#include <norvak/Exception.h>

#include <string>
#include <system_error>

#include "core/StepCodes.h"
#include "platform/Text.h"

// How a step fails: each throw site names its step (core/StepCodes.h) and
// throws through one of these, so that the value thrown carries the step's
// code and, when known, the system's reason or what is wrong with a file.
namespace Norvak {

// Throws step `Code`'s failure, with `reason` when the system refused a call
// the step made. The exception value of the step is built the first time it
// fails and lives until the program ends; what is thrown is a copy, which
// takes no memory of its own.
template <int Code>
[[noreturn]] void FailAt(std::error_code reason = {}) {
    static const Exception failure(std::to_wstring(Code));
    throw Exception(failure, reason);
}

// Throws step `Code`'s failure for a file refused as damaged, with
// `finding` (UTF-8) saying what is wrong with it.
template <int Code>
[[noreturn]] void FailAt(const std::string& finding) {
    static const Exception failure(std::to_wstring(Code));
    throw Exception(failure, platform::FromUtf8(finding));
}

// Throws step `Code`'s failure with `reason` and `cause` (its Finding())
// together naming the one cause, which is not the file's damage: a clock
// that records cannot store, an input that changed while it was read.
template <int Code>
[[noreturn]] void FailAt(std::error_code reason, const std::wstring& cause) {
    static const Exception failure(std::to_wstring(Code));
    throw Exception(Exception(failure, cause), reason);
}

}  // namespace Norvak
