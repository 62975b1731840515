// A point in time to the nanosecond, as file lists carry modification times.
//
// The value is an instant in UTC: seconds since 0001-01-01T00:00:00Z and a
// nanosecond part. The default value is the zero time point (that very
// instant), which stands for "no time known"; it is representable, unlike in
// a 64-bit count of nanoseconds since 1970, so a list that says nothing and
// a list that says 0001-01-01T00:00:00Z read the same.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class Timestamp {
 public:
  constexpr Timestamp() = default;

  // From seconds and nanoseconds since 1970-01-01T00:00:00Z; nanoseconds
  // outside 0..999,999,999 are carried into the seconds.
  static Timestamp FromUnix(std::int64_t seconds, std::int64_t nanos);
  static Timestamp FromUnixNanos(std::int64_t nanos);
  // From Windows FILETIME ticks (100 ns since 1601-01-01T00:00:00Z).
  static Timestamp FromFileTime(std::uint64_t ticks);

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  std::int64_t UnixSeconds() const;
  std::int32_t Nanos() const { return nanos_; }
  // Nanoseconds since 1970; saturates outside the years 1678 to 2262, which
  // a 64-bit count cannot hold (callers test IsZero first).
  std::int64_t UnixNanos() const;
  // FILETIME ticks, truncated to 100 ns; 0 for instants before 1601.
  std::uint64_t FileTimeTicks() const;

  auto operator<=>(const Timestamp&) const = default;

 private:
  std::int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  std::int32_t nanos_ = 0;    // 0..999,999,999
};

// RFC 3339 in UTC with the fraction trimmed of trailing zeros (none when it
// is zero), e.g. "2024-05-01T10:20:30.5Z" or "0001-01-01T00:00:00Z".
std::string FormatRFC3339Nano(Timestamp t);

// Parses "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, and
// "Z" or a "+HH:MM"/"-HH:MM" offset. The result is the instant, in UTC.
// Anything else (an invalid date, a leap second, trailing text) gives nothing.
std::optional<Timestamp> ParseRFC3339(std::string_view text);

}  // namespace kestrune
