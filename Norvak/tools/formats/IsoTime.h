#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Norvak::cli {

// The time the library stores as text, "%Y-%m-%d %H:%M:%S" in UTC, as ISO
// 8601 ("2010-03-04T17:05:09Z"). Nullopt when `stored` is not exactly that
// form with a real date and time: a tampered file may hold anything there.
// Any thread may call it; it throws nothing.
std::optional<std::string> IsoUtc(std::wstring_view stored);

// The current UTC time in whole seconds, ISO 8601 ("2026-12-14T16:50:00Z").
std::string IsoUtcNow();

}  // namespace Norvak::cli
