/*
 * Lower-cases paths with the invariant locale, in place on a wide copy, so that two spellings of
 * one path compare or key alike.
 */
#include "core/platform/path_case.h"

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
  return Narrow(FoldPath(Widen(path)));
}

bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto& x = a.native();
  const auto& y = b.native();
  // Unequal lengths return false before either side is folded.
  return x.size() == y.size() && FoldPath(x) == FoldPath(y);
}

}  // namespace kestrune
