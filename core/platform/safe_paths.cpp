#include "core/platform/safe_paths.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/base/format.h"
#include "core/base/path_case.h"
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

bool Inside(const std::filesystem::path& base, const std::filesystem::path& target) {
  // Windows names compare without regard to case.
  auto same = [](const std::wstring& x, const std::wstring& y) {
    return SamePathIgnoringCase(x, y);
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
    if (bi->empty())
      continue;  // trailing separator
    if (ti == te || !same(bi->native(), ti->native()))
      return false;
    ++ti;
  }
  // What remains of the target must not climb out again.
  for (; ti != te; ++ti) {
    if (*ti == "..")
      return false;
  }
  return true;
}

namespace {

// Joins and checks every existing element from the result up; the walk ends
// at the volume root, or with `stopAtRoot` after the root of the join itself.
Result<std::filesystem::path> joinChecked(const std::filesystem::path& root,
                                          std::string_view rel,
                                          bool stopAtRoot) {
  auto safe = SafeRelative(rel);
  if (!safe)
    return Fail(safe.error());
  std::error_code ec;
  auto absRoot = std::filesystem::absolute(root, ec);
  if (ec)
    return Failf("%s: %s", PathText(root), ec.message());
  std::string relWin = *safe;
  std::replace(relWin.begin(), relWin.end(), '/', '\\');
  std::filesystem::path result = (absRoot / PathFromText(relWin)).lexically_normal();
  auto stop = absRoot.lexically_normal();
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
        return Fail(
            Error(Format("ссылка или junction в пути: %s", PathText(cur)), Errc::kUnsafePath));
      }
    } else if (!attrs.error().Is(Errc::kNotFound)) {
      return Fail(attrs.error());
    }
    if (volumeRoot)
      break;
    if (stopAtRoot && SamePathIgnoringCase(cur, stop))
      break;
    cur = parent;
  }
  return result;
}

}  // namespace

Result<std::filesystem::path> SecureJoin(const std::filesystem::path& root, std::string_view rel) {
  return joinChecked(root, rel, false);
}

Result<std::filesystem::path> SecureJoinBelow(const std::filesystem::path& root,
                                              std::string_view rel) {
  return joinChecked(root, rel, true);
}

namespace {

// Folders compare as Windows compares names: without regard to case.
std::wstring folderKey(const std::filesystem::path& p) {
  return FoldPath(p.native());
}

Error linkIn(const std::filesystem::path& p) {
  return Error(Format("ссылка или junction в пути: %s", PathText(p)), Errc::kUnsafePath);
}

// Whether a folder on the way to `folded` (the case-folded joined path, the
// root's part ending at `relStart`) is one the pass found missing; from the
// separator after the root, so that a missing root leaves everything missing.
bool belowMissing(const SafeJoiner::MissingFolders& pass,
                  const std::wstring& folded,
                  std::size_t relStart) {
  if (pass.folded.empty())
    return false;
  for (auto sep = folded.find(L'\\', relStart - 1); sep != std::wstring::npos;
       sep = folded.find(L'\\', sep + 1)) {
    if (pass.folded.contains(folded.substr(0, sep)))
      return true;
  }
  return false;
}

}  // namespace

bool SafeJoiner::known(const std::wstring& folder) {
  std::lock_guard lock(mu_);
  return checked_.contains(folder);
}

const std::wstring& SafeJoiner::base(std::error_code& ec) {
  std::call_once(baseOnce_, [&] {
    auto abs = std::filesystem::absolute(root_, baseError_).lexically_normal();
    base_ = abs.native();
    // "C:\\game\\" and "C:\\game" name one folder; a drive's root keeps its separator.
    while (base_.size() > 3 && (base_.back() == L'\\' || base_.back() == L'/'))
      base_.pop_back();
  });
  ec = baseError_;
  return base_;
}

Result<JoinedPath> SafeJoiner::Join(std::string_view rel, MissingFolders* pass) {
  return join(rel, true, pass);
}

Result<JoinedPath> SafeJoiner::JoinForWrite(std::string_view rel) {
  return join(rel, false, nullptr);
}

Result<JoinedPath> SafeJoiner::join(std::string_view rel, bool describe, MissingFolders* pass) {
  auto safe = SafeRelative(rel);
  if (!safe)
    return Fail(safe.error());
  std::error_code ec;
  const std::wstring& root = base(ec);
  if (ec)
    return Failf("%s: %s", PathText(root_), ec.message());
  // The checked relative path has no empty, "." or ".." element, so joining
  // it to the normal root gives a normal path without another pass.
  std::wstring joined = root;
  if (joined.back() != L'\\')
    joined += L'\\';
  std::size_t relStart = joined.size();
  joined += Widen(*safe);
  std::replace(joined.begin() + static_cast<std::ptrdiff_t>(relStart), joined.end(), L'/', L'\\');
  JoinedPath out;
  out.path = std::filesystem::path(joined);
  std::wstring folded = FoldPath(joined);

  if (pass && belowMissing(*pass, folded, relStart))
    return out;

  if (describe) {
    auto last = StatNoFollow(out.path);
    if (last) {
      if (last->attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail(linkIn(out.path));
      out.stat = *last;
    } else if (!last.error().Is(Errc::kNotFound)) {
      return Fail(last.error());
    }
  }

  // Most files share their folder with one joined before.
  auto sep = folded.find_last_of(L'\\');
  if (sep != std::wstring::npos && sep >= relStart && known(folded.substr(0, sep))) {
    return out;
  }

  // Walk up until a folder this joiner has already found free of links.
  std::vector<std::wstring> fresh;
  std::optional<std::wstring> gone;
  for (auto cur = out.path.parent_path();; cur = cur.parent_path()) {
    auto parent = cur.parent_path();
    // As in SecureJoin: a volume's root is never refused.
    if (parent == cur || parent.empty())
      break;
    auto key = folderKey(cur);
    if (known(key))
      break;
    auto attrs = AttributesNoFollow(cur);
    if (attrs) {
      if (*attrs & FILE_ATTRIBUTE_REPARSE_POINT)
        return Fail(linkIn(cur));
      fresh.push_back(std::move(key));
    } else if (attrs.error().Is(Errc::kNotFound)) {
      // Not there yet: whatever is created here later is checked then.
      fresh.clear();
      if (pass && key.size() + 1 >= relStart)
        gone = std::move(key);
    } else {
      return Fail(attrs.error());
    }
  }
  if (pass && gone)
    pass->folded.insert(std::move(*gone));
  if (!fresh.empty()) {
    std::lock_guard lock(mu_);
    for (auto& k : fresh)
      checked_.insert(std::move(k));
  }
  return out;
}

}  // namespace kestrune
