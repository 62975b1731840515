/*
 * Converts between Timestamp's count of seconds from year 1 and Unix seconds, FILETIME ticks and
 * RFC 3339 text. Each conversion shifts by one of two epoch constants computed at compile time
 * from the std::chrono civil calendar. FromUnix and the Unix getters saturate instead of wrapping.
 * Formatting and parsing use year_month_day for the calendar arithmetic, with floorDiv keeping
 * instants before 1970 on the right day.
 */
#include "core/base/timestamp.h"

#include <chrono>
#include <limits>

namespace kestrune {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

constexpr std::int64_t daysFromYearOne(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Counts days in the proleptic Gregorian calendar; 1970-01-01 gives 719,162 days, which times
  // 86,400 is the asserted value.
  return (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1} / January / 1}).count();
}

// Seconds from 0001-01-01 to the two epochs the program meets.
constexpr std::int64_t kUnixEpoch = daysFromYearOne(1970, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kFileTimeEpoch = daysFromYearOne(1601, 1, 1) * kSecondsPerDay;
static_assert(kUnixEpoch == 62'135'596'800);

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward negative infinity: -7 / 2 gives -4 rather than -3, so negative counts borrow
  // from the next unit up.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // An overflowing sum clamps to the limit on the side of b's sign.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

void appendDigits(std::string& out, std::int64_t v, int width) {
  // The sign goes before the zero padding, and width counts digits only: -5 at width 4 gives
  // "-0005".
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0)
    out += '-';
  if (static_cast<int>(digits.size()) < width)
    out.append(width - digits.size(), '0');
  out += digits;
}

// Reads exactly `n` decimal digits at `pos`.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size())
    return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Timestamp Timestamp::FromUnix(std::int64_t seconds, std::int64_t nanos) {
  Timestamp t;
  // nanos = -1 gives a carry of -1 and nanos_ of 999,999,999, one second earlier, which keeps
  // nanos_ in range.
  std::int64_t carry = floorDiv(nanos, kNanosPerSecond);
  t.nanos_ = static_cast<std::int32_t>(nanos - carry * kNanosPerSecond);
  t.seconds_ = saturatingAdd(saturatingAdd(seconds, carry), kUnixEpoch);
  return t;
}

Timestamp Timestamp::FromUnixNanos(std::int64_t nanos) {
  return FromUnix(0, nanos);
}

Timestamp Timestamp::FromFileTime(std::uint64_t ticks) {
  Timestamp t;
  // 10,000,000 ticks make a second and the remainder is in 100 ns units, so 10,000,001 ticks is
  // the 1601 epoch plus 1 s and 100 ns.
  t.seconds_ = kFileTimeEpoch + static_cast<std::int64_t>(ticks / 10'000'000);
  t.nanos_ = static_cast<std::int32_t>(ticks % 10'000'000) * 100;
  return t;
}

std::int64_t Timestamp::UnixSeconds() const {
  return saturatingAdd(seconds_, -kUnixEpoch);
}

std::int64_t Timestamp::UnixNanos() const {
  // 128-bit arithmetic holds the product for any seconds count, so only the final clamp to the
  // int64 range is needed.
  __int128 n = static_cast<__int128>(UnixSeconds()) * kNanosPerSecond + nanos_;
  if (n > std::numeric_limits<std::int64_t>::max())
    return std::numeric_limits<std::int64_t>::max();
  if (n < std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(n);
}

std::uint64_t Timestamp::FileTimeTicks() const {
  if (seconds_ < kFileTimeEpoch)
    return 0;
  return static_cast<std::uint64_t>(seconds_ - kFileTimeEpoch) * 10'000'000 +
         static_cast<std::uint64_t>(nanos_ / 100);
}

std::string FormatRFC3339Nano(Timestamp t) {
  using namespace std::chrono;
  std::int64_t total = t.UnixSeconds();
  // floorDiv keeps the time of day in 0..86,399 for instants before 1970: -1 s gives day -1 and
  // 86,399 s, that is 23:59:59.
  std::int64_t days = floorDiv(total, kSecondsPerDay);
  std::int64_t secs = total - days * kSecondsPerDay;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out;
  out.reserve(32);
  appendDigits(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendDigits(out, secs / 3600, 2);
  out += ':';
  appendDigits(out, secs / 60 % 60, 2);
  out += ':';
  appendDigits(out, secs % 60, 2);
  if (t.Nanos() != 0) {
    std::string frac;
    appendDigits(frac, t.Nanos(), 9);
    // The nine-digit fraction is cut back to its last non-zero digit, so 500,000,000 becomes ".5".
    // frac cannot empty because Nanos() is not zero here.
    while (frac.back() == '0')
      frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::optional<Timestamp> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  if (!digitsAt(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digitsAt(s, 5, 2, mo) ||
      s[7] != '-' || !digitsAt(s, 8, 2, d) || s[10] != 'T' || !digitsAt(s, 11, 2, h) ||
      s[13] != ':' || !digitsAt(s, 14, 2, mi) || s[16] != ':' || !digitsAt(s, 17, 2, se)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() rejects dates such as February 30. A seconds value above 59 rejects leap seconds.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
      ++pos;
    std::size_t n = pos - start;
    if (n == 0 || n > 9)
      return std::nullopt;
    for (std::size_t i = start; i < pos; ++i)
      nanos = nanos * 10 + (s[i] - '0');
    // Scales the fraction to nanoseconds: ".5" reads as 5, then is multiplied eight times to
    // 500,000,000.
    for (std::size_t i = n; i < 9; ++i)
      nanos *= 10;
  }
  std::int64_t offset = 0;
  std::string_view zone = s.substr(pos);
  // Only an upper-case "Z" is accepted; anything else must be exactly "+HH:MM" or "-HH:MM", so
  // trailing text fails.
  if (zone != "Z") {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
        !digitsAt(zone, 1, 2, oh) || !digitsAt(zone, 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60;
    if (zone[0] == '-')
      offset = -offset;
  }
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  // The offset is subtracted to reach UTC: "10:00:00+02:00" gives 08:00:00Z, and a negative offset
  // adds.
  std::int64_t seconds = days * kSecondsPerDay + h * 3600 + mi * 60 + se - offset;
  return Timestamp::FromUnix(seconds, nanos);
}

}  // namespace kestrune
