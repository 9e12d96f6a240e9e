#include <norvak/Exception.h>

namespace Norvak {

Exception::Exception(const std::wstring& code) : text_(L"NorvakProxy:" + code) {}

}  // namespace Norvak
