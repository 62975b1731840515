// ASCII case helpers for protocol and configuration words (keys, schemes,
// header names): only A-Z change, so UTF-8 text passes through unchanged.
// Paths compare through the path case fold in core/base/path_case.h.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

constexpr char LowerASCIIChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters in lower case; other bytes unchanged.
inline std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LowerASCIIChar(c);
  return out;
}

// Whether two words are equal when ASCII letters are compared without case.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerASCIIChar(a[i]) != LowerASCIIChar(b[i]))
      return false;
  }
  return true;
}

}  // namespace kestrune
