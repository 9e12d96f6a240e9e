#pragma once

#include <cstddef>
#include <functional>

// Running work whose recursion goes as deep as its input lets it.
namespace Norvak::platform {

// Runs `work` on a thread of its own with a stack of at least `stackBytes`
// bytes, and returns when it has ended; what `work` throws is thrown here.
// The calling thread waits meanwhile, so `work` may use what the caller
// holds (a database connection used by one thread at a time, say), but not
// the caller's thread-local state. The stack is reserved address space that
// the system backs only as far as it is used. Throws std::bad_alloc when no
// such thread can be had.
void RunWithStack(std::size_t stackBytes, const std::function<void()>& work);

}  // namespace Norvak::platform
