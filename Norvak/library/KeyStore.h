#pragma once

#include <string>

namespace Norvak {

// Makes the database key the key prefix followed at once by
// `applicationKeyPart`, replacing any earlier database key.
void SetApplicationKeyPart(const std::wstring& applicationKeyPart);

}  // namespace Norvak
