#pragma once

#include <string>

#include "identity/encoding/Wire.h"

namespace Norvak::identity {

// `data` as lowercase hexadecimal, two digits a byte, as digests are shown
// in anchors and proofs. Holds no state; any number of threads may call it.
std::string EncodeHex(ByteView data);

}  // namespace Norvak::identity
