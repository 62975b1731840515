/*
 * ASCII and Unicode trimming, splitting and single-character UTF-8 decoding. DecodeRune never
 * fails: an invalid lead, a truncated or broken sequence, an overlong form, a surrogate or a value
 * above U+10FFFF all decode as U+FFFD of length 1. Because of this, callers can always advance by
 * len and reach the end of the text.
 */
#include "core/base/text.h"

namespace kestrune {

namespace {

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(static_cast<unsigned char>(text[b])))
    ++b;
  while (e > b && isSpace(static_cast<unsigned char>(text[e - 1])))
    --e;
  return std::string(text.substr(b, e - b));
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = text.find(separator, at);
    // substr with npos as the count takes the rest, so the last piece runs to the end: "a,,b"
    // gives "a", "", "b".
    out.push_back(text.substr(at, next == std::string_view::npos ? next : next - at));
    if (next == std::string_view::npos)
      return out;
    at = next + 1;
  }
}

char32_t DecodeRune(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80)
    return c;
  int extra;
  if (c >= 0xC2 && c <= 0xDF)
    extra = 1;
  else if (c >= 0xE0 && c <= 0xEF)
    extra = 2;
  else if (c >= 0xF0 && c <= 0xF4)
    extra = 3;
  else
    return 0xFFFD;
  // The whole sequence must lie inside s, so a multi-byte lead in the last place gives U+FFFD.
  if (i + static_cast<std::size_t>(extra) >= s.size())
    return 0xFFFD;
  // 0x3F >> extra keeps the lead's payload bits: 5 for a two-byte lead, 4 for three, 3 for four.
  // For example, E2 82 AC builds 0x2, then 0x82, then 0x20AC.
  char32_t r = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80)
      return 0xFFFD;
    r = (r << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are invalid.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (r < kMin[extra] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF))
    return 0xFFFD;
  len = static_cast<std::size_t>(extra) + 1;
  return r;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string TrimUnicodeSpace(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len;
    if (!IsUnicodeSpace(DecodeRune(s, b, len)))
      break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    std::size_t start = e - 1;
    // At most three continuation bytes are stepped over, never past b. A run of stray continuation
    // bytes therefore decodes to a U+FFFD that does not end at e, and trimming stops.
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4)
      --start;
    std::size_t len;
    char32_t r = DecodeRune(s, start, len);
    // The decoded character must end exactly at e; otherwise the tail is not one whole space
    // character and trimming stops.
    if (start + len != e || !IsUnicodeSpace(r))
      break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

}  // namespace kestrune
