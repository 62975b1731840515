#include "core/base/path_case.h"

#include <windows.h>

#include "core/base/utf.h"

namespace kestrune {

std::wstring FoldPath(std::wstring_view path) {
  std::wstring w(path);
  if (!w.empty()) {
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()),
                  w.data(), static_cast<int>(w.size()), nullptr, nullptr, 0);
  }
  return w;
}

std::string LowerPath(std::string_view path) {
  // Most paths are ASCII: those fold without a trip through UTF-16.
  std::string out(path);
  bool ascii = true;
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      ascii = false;
    } else if (u >= 'A' && u <= 'Z') {
      c = static_cast<char>(u + 32);
    }
  }
  if (ascii || out.size() > 0x7fffffff)
    return out;
  // Bytes that are not UTF-8 stay as they are, so that two different
  // invalid names never fold into one.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, out.data(),
                              static_cast<int>(out.size()), nullptr, 0);
  if (n <= 0)
    return out;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, out.data(), static_cast<int>(out.size()),
                      w.data(), n);
  return Narrow(FoldPath(w));
}

bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto& x = a.native();
  const auto& y = b.native();
  return x.size() == y.size() && FoldPath(x) == FoldPath(y);
}

}  // namespace kestrune
