#pragma once

#include <norvak/Export.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Norvak {

/// The key prefix: the deployment's setting, shared by every installation that
/// exchanges exported files. Exported files are encrypted under it alone. The
/// environment variable NORVAK_KEY_PREFIX, read once, replaces the built-in
/// one; only 7 lower-case ASCII letters make a database key (below). Throws
/// std::bad_alloc the first time only; any thread may call it.
[[nodiscard]] NORVAK_EXPORT const std::wstring& GetKeyPrefix();

/// The database key: the key prefix followed by the application key part given
/// to Norvak::Initialize or SetApplicationKeyPart. Empty until one has set it.
/// While it is empty every operation fails at its opening step and no file
/// is written. Its characters (and the key prefix's) are overwritten with
/// zeros when it is replaced and when the program ends. Any thread may read
/// it while no thread sets it.
[[nodiscard]] NORVAK_EXPORT const std::wstring& GetKey();

/// Makes the database key the key prefix followed at once by
/// `applicationKeyPart`, replacing any earlier one, and returns true.
/// Refuses, returning false and leaving the database key empty, when the key
/// prefix is not exactly 7 lower-case ASCII letters or `applicationKeyPart` is
/// empty or holds a code point that UTF-8 cannot encode (a lone surrogate, a
/// value above U+10FFFF), so that two different key parts never give the same
/// key bytes. Norvak::Initialize does this before it creates the audit log;
/// programs that only read record files call it alone, so that no audit log
/// is made. Its result must be read: after false every operation fails.
/// Throws std::bad_alloc, leaving the database key empty. Run it before
/// other threads use the library, not while they do.
[[nodiscard]] NORVAK_EXPORT bool SetApplicationKeyPart(const std::wstring& applicationKeyPart);

// SHA-256 over an entry's descriptive fields: `published` as 4 little-endian
// bytes, then each text as UTF-16LE code units, with nothing between them.
// Writes 32 bytes to `digest`.
NORVAK_EXPORT void DigestEntry(unsigned char* digest, std::int32_t published,
                               const std::wstring& created, const std::wstring& modified,
                               const std::wstring& name, const std::wstring& action);

// SHA-256 over `length` bytes at `data`. Writes 32 bytes to `digest`.
NORVAK_EXPORT void DigestBuffer(unsigned char* digest, const unsigned char* data,
                                std::size_t length);

// Overwrites `size` bytes at `data` with zeros, in a way the compiler may not
// drop: for the copies of key material a program holds itself (a key part
// read from a file). `data` may be null when `size` is 0.
NORVAK_EXPORT void WipeSecret(void* data, std::size_t size) noexcept;

// Leaves this process out of core dumps, which would hold the database key,
// and keeps other processes of the same user from reading its memory.
// Throws std::system_error when the system refuses.
NORVAK_EXPORT void DisableCoreDumps();

// Length in bytes of every digest.
inline constexpr std::size_t kDigestSize = 32;

}  // namespace Norvak
