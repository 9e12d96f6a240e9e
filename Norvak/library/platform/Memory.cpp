#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace Norvak::platform {

void ReserveLarge(std::vector<unsigned char>& buffer, std::size_t size) {
    constexpr std::size_t kHugePage = 2 << 20;
    buffer.reserve(size);
    if (size < 4 * kHugePage) {
        return;
    }
    // Only whole huge pages inside the reservation can be advised.
    auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first) {
        // Advice only: when the system declines, ordinary pages serve.
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace Norvak::platform
