// Reading the numbers and digests of lists and indexes, strictly: what a
// server sends either is the number or is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune {

// A signed 64-bit decimal with an optional sign and nothing else (no space,
// no digit group separators); nothing when it does not fit.
std::optional<std::int64_t> ParseInt64(std::string_view s);

// Whether `s` is exactly `digits` lower-case hexadecimal digits (a digest as
// lists and indexes write it).
bool IsLowerHex(std::string_view s, std::size_t digits);

}  // namespace kestrune
