/*
 * Memory handling for key material and large buffers. Key memory is mapped privately in whole
 * pages kept out of core dumps, then wiped with explicit_bzero and unmapped on release, with an
 * optional test hook seeing the wiped bytes first. ReserveLarge asks for huge pages behind big
 * vector reservations, and DisableCoreDumps turns off core files for the process.
 */
#include "platform/Memory.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>

namespace Norvak::platform {
namespace {

// Atomic, so setting the hook and reading it in ReleaseKeyMemory may happen on different threads.
std::atomic<testing::KeyMemoryReleaseHook> releaseHook{nullptr};

// The length of the mapping that holds `size` bytes of key memory: whole
// pages, at least one.
std::size_t MappedLength(std::size_t size) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages with at least one: with 4096-byte pages, 5000 bytes map 8192 and 0
    // bytes map 4096.
    return std::max<std::size_t>((size + page - 1) / page, 1) * page;
}

}  // namespace

void ReserveLarge(std::vector<unsigned char>& buffer, std::size_t size) {
    constexpr std::size_t kHugePage = 2 << 20;
    buffer.reserve(size);
    if (size < 4 * kHugePage) {
        return;
    }
    // Only whole huge pages inside the reservation can be advised.
    auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    // first rounds the start up and last rounds the end down to a 2 MiB boundary; a 10 MiB
    // reservation at 0x1000 advises 2 MiB through 10 MiB.
    std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last > first) {
        // Advice only: when the system declines, ordinary pages serve.
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

void Wipe(void* data, std::size_t size) noexcept {
    if (size != 0) {
        ::explicit_bzero(data, size);
    }
}

void* AllocateKeyMemory(std::size_t size) {
    const std::size_t length = MappedLength(size);
    void* data =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        throw std::bad_alloc();
    }
    if (::madvise(data, length, MADV_DONTDUMP) != 0) {
        ::munmap(data, length);
        throw std::bad_alloc();
    }
    return data;
}

void ReleaseKeyMemory(void* data, std::size_t size) noexcept {
    if (data == nullptr) {
        return;
    }
    Wipe(data, size);
    if (const testing::KeyMemoryReleaseHook hook = releaseHook.load()) {
        hook(static_cast<const unsigned char*>(data), size);
    }
    ::munmap(data, MappedLength(size));
}

void DisableCoreDumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot disable core dumps");
    }
}

namespace testing {

void SetKeyMemoryReleaseHook(KeyMemoryReleaseHook hook) {
    releaseHook.store(hook);
}

}  // namespace testing

}  // namespace Norvak::platform
