/*
 * Parses trimmed text with from_chars after skipping one leading '+', and returns the range
 * message on empty text, a parse error, trailing characters, overflow, or a value outside
 * minimum..maximum.
 */
#include "ui/number.h"

#include <charconv>
#include <string>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/settings/urls.h"

namespace kestrune::ui {

Result<long long> Number(std::string_view text, long long minimum, long long maximum) {
  std::string t = TrimSpace(text);
  long long value = 0;
  const char* begin = t.data();
  if (!t.empty() && t[0] == '+')
    ++begin;
  auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value < minimum ||
      value > maximum) {
    return Failf(kNumberRangeText, minimum, maximum);
  }
  return value;
}

}  // namespace kestrune::ui
