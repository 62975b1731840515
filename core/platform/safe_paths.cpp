#include "core/platform/safe_paths.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"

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
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t s = i;
    while (i < p.size() && p[i] != '/') ++i;
    auto part = p.substr(s, i - s);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool reservedName(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

Result<std::string> SafeRelative(std::string_view input) {
  std::string p(input);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p[0] == '/' || p.find_first_of(std::string_view(":\0\r\n", 4)) != std::string::npos ||
      cleanSlashPath(p) != p || p == ".") {
    return Fail(unsafe("небезопасный относительный путь %s", p));
  }
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view c = std::string_view(p).substr(start, end - start);
    if (c == ".." || c.empty() || c.find_first_of("<>\"|?*") != std::string_view::npos ||
        c.back() == ' ' || c.back() == '.') {
      return Fail(unsafe("небезопасный путь %s", p));
    }
    if (reservedName(c)) return Fail(unsafe("зарезервированное имя %s", c));
    start = end + 1;
  }
  return p;
}

bool Inside(const std::filesystem::path& base, const std::filesystem::path& target) {
  // Windows names compare without regard to case.
  auto same = [](const std::wstring& x, const std::wstring& y) {
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
  };
  auto b = base.lexically_normal();
  auto t = target.lexically_normal();
  if (!same(b.root_name().native(), t.root_name().native()) ||
      b.has_root_directory() != t.has_root_directory()) {
    return false;
  }
  auto rb = b.relative_path(), rt = t.relative_path();
  auto ti = rt.begin(), te = rt.end();
  for (auto bi = rb.begin(); bi != rb.end(); ++bi) {
    if (bi->empty()) continue;  // trailing separator
    if (ti == te || !same(bi->native(), ti->native())) return false;
    ++ti;
  }
  // What remains of the target must not climb out again.
  for (; ti != te; ++ti) {
    if (*ti == "..") return false;
  }
  return true;
}

Result<std::filesystem::path> SecureJoin(const std::filesystem::path& root, std::string_view rel) {
  auto safe = SafeRelative(rel);
  if (!safe) return Fail(safe.error());
  std::error_code ec;
  auto absRoot = std::filesystem::absolute(root, ec);
  if (ec) return Failf("%s: %s", PathText(root), ec.message());
  std::string relWin = *safe;
  std::replace(relWin.begin(), relWin.end(), '/', '\\');
  std::filesystem::path result = (absRoot / PathFromText(relWin)).lexically_normal();
  std::filesystem::path cur = result;
  for (;;) {
    auto parent = cur.parent_path();
    // A volume's root folder cannot be a reparse point on Windows; Wine
    // reports one for drives that map onto a Unix symbolic link (Z: is "/"),
    // which is no link inside the volume, so the root itself is not refused.
    bool volumeRoot = parent == cur || parent.empty();
    auto attrs = AttributesNoFollow(cur);
    if (attrs) {
      if ((*attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !volumeRoot) {
        return Fail(Error(Format("ссылка или junction в пути: %s", PathText(cur)),
                          Errc::kUnsafePath));
      }
    } else if (!attrs.error().Is(Errc::kNotFound)) {
      return Fail(attrs.error());
    }
    if (volumeRoot) break;
    cur = parent;
  }
  return result;
}

Result<std::unique_ptr<SecureJoiner>> SecureJoiner::Make(const std::filesystem::path& root) {
  auto probe = SecureJoin(root, "probe");
  if (!probe) return Fail(probe.error());
  return std::unique_ptr<SecureJoiner>(new SecureJoiner(probe->parent_path()));
}

Result<std::filesystem::path> SecureJoiner::Join(std::string_view rel) {
  auto safe = SafeRelative(rel);
  if (!safe) return Fail(safe.error());
  std::string relWin = *safe;
  std::replace(relWin.begin(), relWin.end(), '/', '\\');
  std::filesystem::path result = (root_ / PathFromText(relWin)).lexically_normal();
  // The file itself, then its folders up to the first one already checked.
  for (std::filesystem::path cur = result; cur != root_ && cur.parent_path() != cur;
       cur = cur.parent_path()) {
    if (cur != result) {
      std::lock_guard lock(mu_);
      if (checked_.contains(cur.native())) break;
    }
    auto attrs = AttributesNoFollow(cur);
    if (attrs) {
      if (*attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        return Fail(Error(Format("ссылка или junction в пути: %s", PathText(cur)),
                          Errc::kUnsafePath));
      }
      if (cur != result && (*attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        std::lock_guard lock(mu_);
        checked_.insert(cur.native());
      }
    } else if (!attrs.error().Is(Errc::kNotFound)) {
      return Fail(attrs.error());
    }
  }
  return result;
}

}  // namespace kestrune
