#pragma once

// The names of the step codes (StepCodes.def): step::kSaveUpdate is 630.
// Throw sites use these names, never the bare values.

namespace Norvak::step {

#define NORVAK_STEP(name, value, operation, words) inline constexpr int name = value;
#define NORVAK_ALSO_STEP(name, value, operation) inline constexpr int name = value;
#define NORVAK_RETIRED_STEP(name, value, operation, words)
#include "core/StepCodes.def"
#undef NORVAK_STEP
#undef NORVAK_ALSO_STEP
#undef NORVAK_RETIRED_STEP

// One row of the table, for checks over every code.
struct Row {
    const char* name;
    int value;
    // The operation whose README "Step codes" row lists the value.
    const char* operation;
    // No longer thrown (NORVAK_RETIRED_STEP).
    bool retired;
};

// Every row of StepCodes.def, in its order.
inline constexpr Row kRows[] = {
#define NORVAK_STEP(name, value, operation, words) {#name, value, operation, false},
#define NORVAK_ALSO_STEP(name, value, operation) {#name, value, operation, false},
#define NORVAK_RETIRED_STEP(name, value, operation, words) {#name, value, operation, true},
#include "core/StepCodes.def"
#undef NORVAK_STEP
#undef NORVAK_ALSO_STEP
#undef NORVAK_RETIRED_STEP
};

}  // namespace Norvak::step
