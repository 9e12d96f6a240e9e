#pragma once

#include <string>
#include <vector>

namespace Norvak::fuzz {

// Encrypts `bytes` page by page under the password `key` when they begin
// like a plain SQLite database with a valid page size, so that a fuzzer's
// changes to a plain database reach SQLite through the page cipher's
// decryption; any other bytes are left as they are. A trailing part page
// stays as it is.
void EncryptIfPlain(std::vector<unsigned char>& bytes, const std::string& key);

}  // namespace Norvak::fuzz
