#pragma once

#include <cstdint>
#include <string>

namespace Norvak {

// SHA-256 of an audit event: the event type as 4 little-endian bytes, then
// detail, user name and time as UTF-16LE, with nothing between them.
void DigestEvent(unsigned char* digest, std::int32_t eventType, const std::wstring& detail,
                 const std::wstring& name, const std::wstring& created);

}  // namespace Norvak
