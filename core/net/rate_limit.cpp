/*
 * Implements the shared token bucket and the rate text parser. Take refills credit for the time
 * since its last call, capped at the burst, subtracts the request and turns any debt into a wait,
 * all under a mutex so every connection shares one balance. BurstFor and ReadSizeFor derive sizes
 * from the rate, and ParseRate turns text such as 8M into bytes per second.
 */
#include "core/net/rate_limit.h"

#include <algorithm>
#include <limits>

#include "core/base/format.h"

namespace kestrune {

namespace {

// Reads ask for a twentieth of a second's bytes, kept between 4 KiB and 256 KiB; the burst holds a
// tenth of a second's bytes.
constexpr std::int64_t kMinReadSize = 4096;
constexpr std::int64_t kMaxReadSize = 256 << 10;
constexpr int kReadsPerSecond = 20;
constexpr int kBurstsPerSecond = 10;

}  // namespace

// A rate of at least 1 keeps the division in Take defined; a negative burst becomes 0.
TokenBucket::TokenBucket(std::int64_t bytesPerSecond, std::int64_t burst, Clock::time_point start)
    : rate_(std::max<std::int64_t>(bytesPerSecond, 1)),
      burst_(std::max<std::int64_t>(burst, 0)),
      at_(start) {}

TokenBucket::Clock::duration TokenBucket::Take(std::int64_t bytes, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A clock read on another thread just before this one may lag behind.
  if (now > at_) {
    // At 1000 B/s, 0.2 s since at_ adds 200 bytes, never beyond burst.
    const double seconds = std::chrono::duration<double>(now - at_).count();
    tokens_ = std::min(static_cast<double>(burst_), tokens_ + seconds * static_cast<double>(rate_));
    at_ = now;
  }
  tokens_ -= static_cast<double>(bytes);
  if (tokens_ >= 0)
    return Clock::duration::zero();
  // The wait ends when the credit grows back to zero; rounded up, so that a
  // reader woken at that moment never finds the bucket a fraction short.
  const double wait =
      -tokens_ / static_cast<double>(rate_) + std::chrono::duration<double>(at_ - now).count();
  return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(wait));
}

void TokenBucket::GiveBack(std::int64_t bytes) {
  std::lock_guard lock(mu_);
  // Capped at burst like a refill, so returned bytes never raise credit beyond it.
  tokens_ = std::min(static_cast<double>(burst_), tokens_ + static_cast<double>(bytes));
}

std::int64_t TokenBucket::BurstFor(std::int64_t bytesPerSecond) {
  // At 1048576 B/s the tenth is 104857 and a read 52428, so the burst is 104857; at 10000 B/s the
  // 4096-byte read floor wins.
  return std::max(bytesPerSecond / kBurstsPerSecond, ReadSizeFor(bytesPerSecond));
}

std::int64_t TokenBucket::ReadSizeFor(std::int64_t bytesPerSecond) {
  return std::clamp(bytesPerSecond / kReadsPerSecond, kMinReadSize, kMaxReadSize);
}

Result<std::int64_t> ParseRate(std::string_view text) {
  auto bad = [&] { return Failf(kBadRateFormat, std::string(text)); };
  std::string_view digits = text;
  std::int64_t unit = 1;
  if (!digits.empty()) {
    // The suffix is one trailing letter: "500K" is 500 times 1024, 512000.
    switch (digits.back()) {
      case 'k':
      case 'K':
        unit = 1024;
        break;
      case 'm':
      case 'M':
        unit = 1024 * 1024;
        break;
      case 'g':
      case 'G':
        unit = 1024 * 1024 * 1024;
        break;
      default:
        break;
    }
    if (unit != 1)
      digits.remove_suffix(1);
  }
  // Eighteen digits at most keep n from overflowing; a bare suffix leaves no digits and is
  // refused.
  if (digits.empty() || digits.size() > 18)
    return bad();
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return bad();
    n = n * 10 + (c - '0');
  }
  // Zero is refused, and n times unit must still fit int64.
  if (n == 0 || n > std::numeric_limits<std::int64_t>::max() / unit)
    return bad();
  return n * unit;
}

}  // namespace kestrune
