#pragma once

#include <cstddef>
#include <vector>

namespace Norvak::platform {

// Reserves room for `size` bytes in `buffer`, asking the system to back a
// large reservation with huge pages: filling hundreds of MiB then takes a
// few hundred page faults instead of tens of thousands.
void ReserveLarge(std::vector<unsigned char>& buffer, std::size_t size);

}  // namespace Norvak::platform
