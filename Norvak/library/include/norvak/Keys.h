#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Norvak {

// The key prefix: the deployment's setting, shared by every installation that
// exchanges exported files. Exported files are encrypted under it alone.
const std::wstring& GetKeyPrefix();

// The database key: the key prefix followed by the application key part given
// to Norvak::Initialize. Empty until Norvak::Initialize has run.
const std::wstring& GetKey();

// SHA-256 over an entry's descriptive fields: `published` as 4 little-endian
// bytes, then each text as UTF-16LE code units, with nothing between them.
// Writes 32 bytes to `digest`.
void DigestEntry(unsigned char* digest, std::int32_t published, const std::wstring& created,
                 const std::wstring& modified, const std::wstring& name,
                 const std::wstring& action);

// SHA-256 over `length` bytes at `data`. Writes 32 bytes to `digest`.
void DigestBuffer(unsigned char* digest, const unsigned char* data, std::size_t length);

// Length in bytes of every digest.
inline constexpr std::size_t kDigestSize = 32;

}  // namespace Norvak
