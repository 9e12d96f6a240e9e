#pragma once

#include <cstdint>
#include <functional>

namespace Norvak {

/// Told how far a long operation is, in bytes: `done` of `total`.
///
/// What an operation counts is said beside it (Record.h): bytes of content
/// read, hashed or written, or bytes of a record file read; always a count
/// of work really done, never a guess by time.
///
/// The contract every operation that takes one keeps:
/// - It is called on the thread that called the operation, never on
///   another, and never after the operation has returned or thrown.
/// - `total` is the same in every call of one operation. `done` never
///   decreases and never passes `total`.
/// - The first call has `done` == 0, once `total` is known; calls follow as
///   the work goes on, about one per MiB or per piece of content.
/// - An operation that succeeds makes a last call with `done` == `total`
///   (also when `total` is 0), and no call before it has `done` == `total`
///   unless `total` is 0. For an operation that changes a file, that call
///   comes before the change is committed or put in place, so it can still
///   cancel it; a failure after it is still possible.
/// - An exception thrown by the callback cancels the operation: nothing is
///   changed (no file, no audit event, the record file as it was), the
///   callback is not called again, and the operation throws that exception,
///   unchanged, whatever its type. This is the way to cancel an operation.
/// - An empty callback is never called; the operation then runs as the
///   overload without one.
///
/// The callback should return quickly: the operation waits for it.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace Norvak
