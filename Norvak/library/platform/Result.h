#pragma once

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace Norvak::platform {

// The errno of the system call that just failed.
inline std::error_code SystemError() {
    return {errno, std::generic_category()};
}

// What a platform call that makes or finds a value returns: the value, or
// none and why. The reason is the errno of the system call that failed,
// and empty when none did (the call found a condition it refuses).
template <typename T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(std::error_code error) : error_(error) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }

    // Why there is no value; empty when there is one.
    std::error_code error() const { return error_; }

  private:
    std::optional<T> value_;
    std::error_code error_;
};

}  // namespace Norvak::platform
