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

bool separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The end of the path element that starts at `from` (the next separator or
// the end).
std::size_t elementEnd(std::wstring_view p, std::size_t from) {
  while (from < p.size() && !separator(p[from]))
    ++from;
  return from;
}

// The root's length with one separator after `end` when there is one.
std::size_t withSeparator(std::wstring_view p, std::size_t end) {
  return end < p.size() ? end + 1 : end;
}

std::wstring_view withoutTrailingSeparators(std::wstring_view p) {
  while (!p.empty() && separator(p.back()))
    p.remove_suffix(1);
  return p;
}

bool driveAt(std::wstring_view p, std::size_t at) {
  return p.size() >= at + 2 && p[at + 1] == L':' &&
         ((p[at] >= L'A' && p[at] <= L'Z') || (p[at] >= L'a' && p[at] <= L'z'));
}

// Checks every existing element the walk names.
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
  const auto stop = absRoot.lexically_normal();
  for (const auto& cur : linkWalk(result, stopAtRoot ? &stop : nullptr)) {
    auto attrs = AttributesNoFollow(cur);
    if (attrs) {
      if (*attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        return Fail(
            Error(Format("ссылка или junction в пути: %s", PathText(cur)), Errc::kUnsafePath));
      }
    } else if (!attrs.error().Is(Errc::kNotFound)) {
      return Fail(attrs.error());
    }
  }
  return result;
}

}  // namespace

std::wstring_view VolumeRoot(std::wstring_view p) {
  std::size_t start = 0;
  bool device = p.size() >= 4 && separator(p[0]) && separator(p[1]) &&
                (p[2] == L'?' || p[2] == L'.') && separator(p[3]);
  if (device) {
    start = 4;
    if (driveAt(p, start))
      return p.substr(0, withSeparator(p, start + 2));
    std::size_t first = elementEnd(p, start);
    std::wstring_view name = p.substr(start, first - start);
    bool unc = name.size() == 3 && (name[0] == L'U' || name[0] == L'u') &&
               (name[1] == L'N' || name[1] == L'n') && (name[2] == L'C' || name[2] == L'c');
    if (!unc)  // a volume or device name: "\\?\Volume{...}\"
      return p.substr(0, withSeparator(p, first));
    start = withSeparator(p, first);
  } else if (p.size() >= 2 && separator(p[0]) && separator(p[1])) {
    start = 2;
  } else if (driveAt(p, 0)) {
    return p.size() >= 3 && separator(p[2]) ? p.substr(0, 3) : std::wstring_view();
  } else if (!p.empty() && separator(p[0])) {
    return p.substr(0, 1);
  } else {
    return {};
  }
  // A share: its server and share names.
  std::size_t server = elementEnd(p, start);
  if (server >= p.size())
    return p;
  std::size_t share = elementEnd(p, server + 1);
  return p.substr(0, withSeparator(p, share));
}

std::vector<std::filesystem::path> linkWalk(const std::filesystem::path& joined,
                                            const std::filesystem::path* stop) {
  std::vector<std::filesystem::path> out;
  const std::wstring_view root = withoutTrailingSeparators(VolumeRoot(joined.native()));
  for (auto cur = joined;;) {
    const std::wstring_view here = withoutTrailingSeparators(cur.native());
    // At the volume root, or above it where a parent is no longer a folder
    // (a share's server): nothing more to ask about.
    if (here.size() <= root.size())
      break;
    out.push_back(cur);
    if (stop && SamePathIgnoringCase(cur, *stop))
      break;
    auto parent = cur.parent_path();
    if (parent == cur || parent.empty())
      break;
    cur = std::move(parent);
  }
  return out;
}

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
  // As in SecureJoin: the walk ends below the volume root.
  for (const auto& cur : linkWalk(out.path.parent_path())) {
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
