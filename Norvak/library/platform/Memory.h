#pragma once

#include <cstddef>
#include <vector>

namespace Norvak::platform {

// Reserves room for `size` bytes in `buffer`, asking the system to back a
// large reservation with huge pages: filling hundreds of MiB then takes a
// few hundred page faults instead of tens of thousands.
void ReserveLarge(std::vector<unsigned char>& buffer, std::size_t size);

// Overwrites `size` bytes at `data` with zeros, in a way the compiler may
// not drop as a store to memory that is about to go. `data` may be null
// when `size` is 0.
void Wipe(void* data, std::size_t size) noexcept;

// Overwrites with zeros the elements of a contiguous container that holds
// key material (a string, a vector); its size stays.
template <typename Container>
void Wipe(Container& text) noexcept {
    Wipe(text.data(), text.size() * sizeof(text[0]));
}

// Wipes a container of key material when it goes out of scope.
template <typename Container>
class Wiped {
  public:
    explicit Wiped(Container& text) : text_(text) {}
    ~Wiped() { Wipe(text_); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

  private:
    Container& text_;
};

// Memory for key material: `size` bytes on whole pages mapped for this
// allocation alone and left out of core dumps (MADV_DONTDUMP), so that no
// other data shares them. Throws std::bad_alloc when the system gives no
// such memory.
void* AllocateKeyMemory(std::size_t size);

// Gives back what AllocateKeyMemory(`size`) returned: the bytes are wiped,
// then the pages unmapped.
void ReleaseKeyMemory(void* data, std::size_t size) noexcept;

// Keeps the process from leaving a core dump that could hold key material:
// the core size limit becomes 0 and the process non-dumpable, which also
// keeps processes of the same user without privileges from attaching to it
// or reading its memory. Throws std::system_error when the system refuses.
void DisableCoreDumps();

namespace testing {

// Called by ReleaseKeyMemory with the released bytes after they are wiped
// and before they are unmapped; nullptr (the default) for none.
using KeyMemoryReleaseHook = void (*)(const unsigned char* data, std::size_t size);
void SetKeyMemoryReleaseHook(KeyMemoryReleaseHook hook);

}  // namespace testing

}  // namespace Norvak::platform
