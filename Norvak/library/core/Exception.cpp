#include <norvak/Exception.h>

#include <climits>
#include <type_traits>

#include "platform/Text.h"

namespace Norvak {
namespace {

constexpr const wchar_t* kPrefix = L"NorvakProxy:";

// The number the decimal digits `code` spell; 0 when they are none, or
// spell a number an int cannot hold.
int CodeOf(const std::wstring& code) {
    if (code.empty()) {
        return 0;
    }
    long long value = 0;
    for (const wchar_t digit : code) {
        if (digit < L'0' || digit > L'9') {
            return 0;
        }
        value = value * 10 + (digit - L'0');
        if (value > INT_MAX) {
            return 0;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

// A step failure is thrown as a copy of a value made once: the copy may not
// throw or allocate.
static_assert(std::is_nothrow_copy_constructible_v<Exception>);

Exception::Exception(const std::wstring& code)
    : std::runtime_error(platform::ToUtf8(kPrefix + code)),
      text_(std::make_shared<const std::wstring>(kPrefix + code)),
      code_(CodeOf(code)) {}

Exception::Exception(const Exception& step, std::error_code reason) noexcept
    : std::runtime_error(step),
      text_(step.text_),
      code_(step.code_),
      reason_(reason),
      finding_(step.finding_) {}

Exception::Exception(const Exception& step, const std::wstring& finding)
    : std::runtime_error(step),
      text_(step.text_),
      code_(step.code_),
      finding_(std::make_shared<const std::wstring>(finding)) {}

const std::wstring& Exception::Finding() const noexcept {
    static const std::wstring none;
    return finding_ ? *finding_ : none;
}

const char* DescribeCode(int code) noexcept {
    switch (code) {
#define NORVAK_STEP(name, value, operation, words) \
    case value:                                    \
        return words;
#define NORVAK_ALSO_STEP(name, value, operation)
#define NORVAK_RETIRED_STEP(name, value, operation, words)
#include "core/StepCodes.def"
#undef NORVAK_STEP
#undef NORVAK_ALSO_STEP
#undef NORVAK_RETIRED_STEP
        default:
            return "no step of the library has this code";
    }
}

}  // namespace Norvak
