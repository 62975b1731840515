/*
 * The Win32 side of the UTF-8/UTF-16 conversions, plus a strict byte-level UTF-8 check. Widen and
 * Narrow call the system converter twice: once with no buffer to learn the length, then to fill a
 * string of that size. Empty input returns before either call, since the converter is not given a
 * zero-length source. validUTF8 uses no Windows call.
 */
#include "core/base/utf.h"

#include <windows.h>

#include <cstdint>

namespace kestrune {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty())
    return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty())
    return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string PathText(const std::filesystem::path& p) {
  return Narrow(p.native());
}

std::filesystem::path PathFromText(std::string_view utf8) {
  return std::filesystem::path(Widen(utf8));
}

std::size_t Utf16Length(std::string_view utf8) {
  // Counts by converting, so a character above U+FFFF counts as two units of its surrogate pair.
  return Widen(utf8).size();
}

bool validUTF8(std::string_view data) {
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Comparing the remaining length instead of adding to i cannot overflow; a three-byte lead in
    // the last two places fails here.
    if (n - i < len)
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(data[i + k]);
      if ((cc & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Two-byte leads start at 0xC2, so their overlong forms are already refused. Longer forms are
    // checked by value: ED A0 80 builds 0xD800, a surrogate, and fails.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace kestrune
