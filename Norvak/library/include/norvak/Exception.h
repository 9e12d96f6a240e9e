#pragma once

#include <norvak/Export.h>

#include <string>

namespace Norvak {

// The library's one exception type. Its text names the failing step of an
// operation: "NorvakProxy:" followed at once by the step's decimal code.
class NORVAK_EXPORT Exception {
  public:
    // `code` holds the step code's decimal digits.
    explicit Exception(const std::wstring& code);

    const std::wstring& GetText() const { return text_; }

  private:
    std::wstring text_;
};

}  // namespace Norvak
