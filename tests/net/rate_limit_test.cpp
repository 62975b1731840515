// The download speed limit: the token bucket's arithmetic on a clock the
// test moves, and the speeds the CLI's --limit-rate reads.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/net/rate_limit.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;

// One step of a bucket's life: at `at` (from the start) a reader takes
// `bytes` (or gives them back when negative) and must wait `wait`.
struct Step {
  // Offset from the bucket's start time, not from the previous step.
  std::chrono::milliseconds at;
  std::int64_t bytes;
  std::chrono::milliseconds wait;
};

// Rate is bytes per second and burst caps the idle credit; every case starts from an empty bucket.
struct BucketCase {
  const char* name;
  std::int64_t rate;
  std::int64_t burst;
  std::vector<Step> steps;
};

TEST(TokenBucket, WaitsFollowTheRateAcrossReaders) {
  // Trace, rate 1000: taking 1000 at 0 ms owes 1000 ms; at 600 ms, 400 ms of that is left, plus
  // 100 ms for 100 more bytes, giving 500. With a lagging clock, 1100 bytes at 1000 ms (credit
  // 100) end the debt at 2000 ms, so 100 bytes asked at 900 ms wait until 2100 ms, which is 1200
  // ms.
  const BucketCase cases[] = {
      {"starts empty: the first bytes wait their time", 1000, 100, {{0ms, 500, 500ms}}},
      {"readers queue behind each other's debt",
       1000,
       100,
       {{0ms, 500, 500ms}, {0ms, 500, 1000ms}, {0ms, 250, 1250ms}}},
      {"a reader that comes later waits only for what is left",
       1000,
       100,
       {{0ms, 1000, 1000ms}, {600ms, 100, 500ms}}},
      {"idle time builds credit up to the burst, not beyond",
       1000,
       100,
       {{5000ms, 100, 0ms}, {5000ms, 100, 100ms}}},
      {"credit covers a read smaller than it", 1000, 100, {{50ms, 40, 0ms}, {50ms, 10, 0ms}}},
      {"bytes given back shorten the next wait",
       1000,
       100,
       {{0ms, 800, 800ms}, {0ms, -600, 0ms}, {0ms, 100, 300ms}}},
      {"given-back bytes never raise credit above the burst",
       1000,
       100,
       {{0ms, -5000, 0ms}, {0ms, 300, 200ms}}},
      {"a clock read that lags behind another thread's waits from the later time",
       1000,
       100,
       {{1000ms, 1100, 1000ms}, {900ms, 100, 1200ms}}},
      {"megabytes a second", 1 << 20, 1 << 17, {{0ms, 1 << 20, 1000ms}, {500ms, 1 << 19, 1000ms}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{};
    TokenBucket bucket(c.rate, c.burst, start);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // A negative amount is handed to GiveBack; the step's wait is not checked.
      if (s.bytes < 0) {
        bucket.GiveBack(-s.bytes);
        continue;
      }
      auto wait = bucket.Take(s.bytes, start + s.at);
      using ms = std::chrono::duration<double, std::milli>;
      // The 0.01 ms tolerance absorbs rounding in the bucket's duration arithmetic.
      const double waited = std::chrono::duration_cast<ms>(wait).count();
      EXPECT_NEAR(waited, static_cast<double>(s.wait.count()), 0.01) << "step " << i;
    }
  }
}

// Many readers taking small reads for a simulated ten seconds get no more
// than the rate allows in total, however many there are.
TEST(TokenBucket, ManyReadersTogetherStayAtTheRate) {
  for (int readers : {1, 4, 16}) {
    SCOPED_TRACE(readers);
    const std::int64_t rate = 2 << 20;
    // With a rate of 2 MiB/s this gives 104857 bytes, a twentieth of the rate.
    const std::int64_t read = TokenBucket::ReadSizeFor(rate);
    const Clock::time_point start{};
    TokenBucket bucket(rate, TokenBucket::BurstFor(rate), start);
    // Each reader's next read may start at this time.
    std::vector<Clock::time_point> ready(static_cast<std::size_t>(readers), start);
    const auto end = start + 10s;
    std::int64_t delivered = 0;
    for (;;) {
      // Serving the reader with the earliest ready time keeps every Take call in clock order.
      auto next = std::min_element(ready.begin(), ready.end());
      if (*next >= end)
        break;
      auto wait = bucket.Take(read, *next);
      *next += wait;
      // A read whose wait ends at or past ten seconds is not counted.
      if (*next < end)
        delivered += read;
    }
    EXPECT_LE(delivered, rate * 10 + TokenBucket::BurstFor(rate));
    // Each reader may lose at most its one read that crossed the end.
    EXPECT_GE(delivered, rate * 10 - read * readers);
  }
}

TEST(TokenBucket, ReadSizeAndBurstSuitTheRate) {
  // The read size is rate/20, kept between 4096 and 256 KiB; the burst is rate/10, never below
  // 4096.
  EXPECT_EQ(TokenBucket::ReadSizeFor(1024), 4096) << "not below one page";
  EXPECT_EQ(TokenBucket::ReadSizeFor(2 << 20), (2 << 20) / 20);
  EXPECT_EQ(TokenBucket::ReadSizeFor(1 << 30), 256 << 10) << "not above one copy buffer";
  EXPECT_EQ(TokenBucket::BurstFor(1024), 4096) << "at least one read";
  EXPECT_EQ(TokenBucket::BurstFor(10 << 20), (10 << 20) / 10);
}

TEST(ParseRate, CurlUnitsAndRefusals) {
  // K, M and G are powers of 1024 in either case, so 500K is 512000.
  const std::pair<const char*, std::int64_t> good[] = {
      {"1", 1},        {"500K", 512000},   {"500k", 512000},     {"8M", 8388608},
      {"8m", 8388608}, {"2G", 2147483648}, {"1048576", 1048576},
  };
  for (const auto& [text, want] : good) {
    auto r = ParseRate(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want) << text;
  }
  // Refused forms include zero, signs, fractions, spaces, units of more than one letter, and a
  // value that overflows 64 bits once multiplied by G.
  for (const char* text : {"", "0", "0K", "K", "8X", "8MB", "-1M", "+1M", "1.5M", " 8M", "8M ",
                           "99999999999999999G"}) {
    auto r = ParseRate(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(),
              std::string("неверная скорость: ") + text + " (например 500K или 8M)");
  }
}

}  // namespace
}  // namespace kestrune
