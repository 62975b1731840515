/*
 * Strict readers for numbers and digests. The signed decimal is parsed as an unsigned magnitude so
 * that the range of each sign can be checked on its own. The digest test is an exact-length check
 * for lower-case hex.
 */
#include "core/base/numbers.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace kestrune {

std::optional<std::int64_t> ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only digits may follow a single sign, so "", "-", "+-1" and " 1" all give nothing.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (v > kMax + 1)
      return std::nullopt;
    // "-9223372036854775808" is INT64_MIN. Its magnitude has no positive int64, so it is returned
    // directly rather than negated.
    return v == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  }
  if (v > kMax)
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

bool IsLowerHex(std::string_view s, std::size_t digits) {
  return s.size() == digits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace kestrune
