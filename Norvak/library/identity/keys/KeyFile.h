#pragma once

#include <string>

#include <cryptopp/secblock.h>

// Reading a private key file as a secret is read. Safe to call from several
// threads at once.
namespace Norvak::identity {

// The most bytes a private key file may hold; an Ed25519 key file takes
// about 400.
constexpr std::size_t kLargestKeyFile = 64 * 1024;

// The bytes of the private key file at `path`, in memory wiped when it
// goes. The file must be a regular file reached without a symbolic link at
// the end of the path, that nobody but its owner may read or write, of at
// most kLargestKeyFile bytes. It is opened without waiting, so a pipe is
// refused and not waited on; its permissions are looked up by the path and
// the file there then checked to be the one opened, unchanged, so a file
// put at `path` meanwhile or a mode changed meanwhile is never taken.
// Throws Error(kKeyFileRefused) for a link, anything not a regular file,
// group or other permission bits (the message gives the mode and says
// "make it 0600") and a file too large; Error(kSystem) with the errno when
// the file cannot be opened or read, or changed while it was opened.
CryptoPP::SecByteBlock ReadKeyFile(const std::string& path);

}  // namespace Norvak::identity
