// The path case fold of the native Linux build (sanitizer tests and fuzz
// targets): the C library's Unicode lower case, which agrees with Windows'
// invariant fold on the letters names are made of (Latin, Cyrillic, Greek).
#include "core/base/path_case.h"

#include <locale.h>
#include <wctype.h>

#include "core/base/utf.h"

namespace kestrune {

namespace {

locale_t unicodeLocale() {
  static locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return l;
}

}  // namespace

std::wstring FoldPath(std::wstring_view path) {
  std::wstring w(path);
  if (locale_t l = unicodeLocale()) {
    for (wchar_t& c : w)
      c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), l));
  }
  return w;
}

std::string LowerPath(std::string_view path) {
  // Bytes that are not UTF-8 stay as they are, so that two different
  // invalid names never fold into one.
  if (!validUTF8(path)) {
    std::string out(path);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c + 32);
    }
    return out;
  }
  return Narrow(FoldPath(Widen(path)));
}

bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
  return FoldPath(Widen(a.string())) == FoldPath(Widen(b.string()));
}

}  // namespace kestrune
