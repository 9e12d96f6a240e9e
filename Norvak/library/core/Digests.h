#pragma once

#include <cstdint>
#include <string>

namespace Norvak {

// The digests that sign what a record file and the audit log store. Those of
// entries and of content are public (norvak/Keys.h); this one is the
// library's own.
// SHA-256 of an audit event: the event type as 4 little-endian bytes, then
// detail, user name and time as UTF-16LE, with nothing between them.
void DigestEvent(unsigned char* digest, std::int32_t eventType, const std::wstring& detail,
                 const std::wstring& name, const std::wstring& created);

}  // namespace Norvak
