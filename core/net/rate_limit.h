// A download speed limit shared by every connection of one operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

// The message for a speed that does not read (the CLI's --limit-rate).
inline constexpr const char* kBadRateFormat = "неверная скорость: %s (например 500K или 8M)";

// A token bucket in bytes. Readers take what they are about to read and wait
// the time Take returns before they read it; the bucket may run into debt,
// so readers that share it queue behind each other and together stay at the
// rate, however many connections there are. It starts empty: an operation's
// first bytes wait their turn too, and nothing arrives faster than the rate
// from the start. While nobody reads, credit builds up to `burst` bytes.
// Time is passed in, so the arithmetic can be checked without a clock.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(std::int64_t bytesPerSecond, std::int64_t burst, Clock::time_point start);

  // Takes `bytes` at `now`; the caller waits the returned time (zero when
  // the bucket held them) before it reads them.
  Clock::duration Take(std::int64_t bytes, Clock::time_point now);
  // Gives back bytes that were taken and not read (a short read).
  void GiveBack(std::int64_t bytes);

  std::int64_t rate() const { return rate_; }
  std::int64_t burst() const { return burst_; }

  // The burst a bucket of this rate gets: a tenth of a second's bytes, and
  // at least one read's worth, so that a wait between two reads is never
  // needed only because a read is larger than the bucket.
  static std::int64_t BurstFor(std::int64_t bytesPerSecond);
  // The most one read asks for at this rate: reads are kept small enough
  // that the limited flow stays smooth (about twenty reads a second).
  static std::int64_t ReadSizeFor(std::int64_t bytesPerSecond);

 private:
  std::mutex mu_;
  const std::int64_t rate_;
  const std::int64_t burst_;
  // Credit in bytes (negative: debt), as of `at_`. Kept as a double: the
  // credit a few microseconds add is a fraction of a byte.
  double tokens_ = 0;
  Clock::time_point at_;
};

// A speed as curl's --limit-rate takes it: a whole number of bytes per
// second with an optional suffix K, M or G (powers of 1024, either case):
// "500K", "8M", "1048576". Zero, a sign, a fraction or anything else is
// refused with kBadRateFormat.
Result<std::int64_t> ParseRate(std::string_view text);

}  // namespace kestrune
