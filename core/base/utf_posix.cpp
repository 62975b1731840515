// The conversions of the native Linux build (sanitizer tests and fuzz
// targets), where wchar_t holds a whole code point. Invalid input becomes
// U+FFFD, one per byte that starts no valid sequence, as on Windows.
#include "core/base/utf.h"

#include <cstdint>

namespace kestrune {

namespace {

// The code point at `i` and its length, or U+FFFD and 1 for a byte that
// starts no valid sequence.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  len = 1;
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80)
    return c;
  std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (n == 0 || s.size() - i < n || !validUTF8(s.substr(i, n)))
    return 0xFFFD;
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  std::wstring out;
  for (std::size_t i = 0, len = 0; i < utf8.size(); i += len)
    out += static_cast<wchar_t>(decodeAt(utf8, i, len));
  return out;
}

std::string Narrow(std::wstring_view wide) {
  std::string out;
  for (wchar_t w : wide) {
    auto cp = static_cast<char32_t>(w);
    append(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
  }
  return out;
}

std::string PathText(const std::filesystem::path& p) {
  return p.string();
}

std::filesystem::path PathFromText(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0, len = 0; i < utf8.size(); i += len)
    units += decodeAt(utf8, i, len) >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace kestrune
