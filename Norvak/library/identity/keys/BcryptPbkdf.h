#pragma once

#include <cstdint>
#include <span>

#include "identity/encoding/Wire.h"

// bcrypt_pbkdf, the key derivation OpenSSH uses for passphrase-protected
// private keys (the OpenBSD function of that name): a PBKDF2-like
// construction whose pseudo-random function is a bcrypt hash, the
// expensive Blowfish key schedule over SHA-512 digests of the passphrase
// and of the salt, and whose output bytes are spread across the key with a
// stride, so that every block of rounds shapes every part of the key.
namespace Norvak::identity {

// The most key bytes one call derives (32 bytes per block, 32 blocks).
constexpr std::size_t kBcryptLargestKey = 1024;

// Fills `key` with the key derived from `passphrase` and `salt` in `rounds`
// rounds. Preconditions: passphrase, salt and key not empty, key at most
// kBcryptLargestKey bytes, rounds at least 1; otherwise throws
// std::invalid_argument. The time taken grows with rounds times key size
// (each 32 key bytes cost `rounds` bcrypt hashes). Every intermediate value
// is held in memory wiped when done. Safe to call from several threads at
// once.
void BcryptPbkdf(ByteView passphrase, ByteView salt, std::uint32_t rounds,
                 std::span<unsigned char> key);

}  // namespace Norvak::identity
