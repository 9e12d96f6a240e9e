#pragma once

#include <SQLiteCpp/Exception.h>
#include <norvak/Exception.h>

#include <string>
#include <utility>

namespace Norvak {

// Throws a copy of the exception value kept for step `Code`. The value is
// built the first time the step fails and lives until the program ends.
template <int Code>
[[noreturn]] void FailAt() {
    static const Exception failure(std::to_wstring(Code));
    throw failure;
}

// Runs one coded step: a storage failure inside it becomes the step's
// Norvak::Exception; anything else passes through unchanged.
template <int Code, typename Step>
decltype(auto) AtStep(Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const SQLite::Exception&) {
        FailAt<Code>();
    }
}

}  // namespace Norvak
