#include "core/platform/relative_path.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/base/format.h"
#include "core/base/utf.h"

namespace kestrune {

namespace {

Error unsafe(std::string_view format, std::string_view path) {
  return Error(Format(format, Quote(path)), Errc::kUnsafePath);
}

// Lexical cleaning of a "/"-separated relative path, as a path library would
// do it: the input is unsafe exactly when it differs from its clean form.
std::string cleanSlashPath(std::string_view p) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  bool rooted = !p.empty() && p[0] == '/';
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/')
      ++i;
    std::size_t s = i;
    while (i < p.size() && p[i] != '/')
      ++i;
    auto part = p.substr(s, i - s);
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted)
        continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k)
      out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// Whether Windows opens a device instead of a file for this name. Windows
// looks at the part before the first dot with trailing blanks removed ("NUL
// .txt" and "com1 .dat" are devices), ignores letter case, and takes COM and
// LPT with a digit or with a superscript one, two or three ("COM¹").
bool reservedName(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.remove_suffix(1);
  std::string upper(stem.substr(0, std::min<std::size_t>(stem.size(), 3)));
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem.size() == 3)
    return upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL";
  if (upper != "COM" && upper != "LPT")
    return false;
  std::string_view number = stem.substr(3);
  if (number.size() == 1)
    return number[0] >= '0' && number[0] <= '9';
  // U+00B9, U+00B2 and U+00B3 in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Control characters never belong in a file name; Windows refuses some and
// takes others, and the system's own error would not be ours.
bool hasControlCharacter(std::string_view p) {
  return std::any_of(p.begin(), p.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

Result<std::string> SafeRelative(std::string_view input) {
  // Checked first: every later step, and Windows itself, would read invalid
  // bytes as U+FFFD, so two different names could reach the same file.
  if (!validUTF8(input)) {
    return Fail(Error(Format("путь не в кодировке UTF-8: %s", Quote(input)), Errc::kUnsafePath));
  }
  std::string p(input);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p[0] == '/' || p.find(':') != std::string::npos || hasControlCharacter(p) ||
      cleanSlashPath(p) != p || p == ".") {
    return Fail(unsafe("небезопасный относительный путь %s", p));
  }
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos)
      end = p.size();
    std::string_view c = std::string_view(p).substr(start, end - start);
    if (c == ".." || c.empty() || c.find_first_of("<>\"|?*") != std::string_view::npos ||
        c.back() == ' ' || c.back() == '.') {
      return Fail(unsafe("небезопасный путь %s", p));
    }
    if (reservedName(c))
      return Fail(unsafe("зарезервированное имя %s", c));
    start = end + 1;
  }
  return p;
}

}  // namespace kestrune
