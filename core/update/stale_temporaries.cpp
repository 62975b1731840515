#include "core/update/stale_temporaries.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/scoped.h"

namespace kestrune {

namespace {

constexpr std::size_t kSuffixDigits = 16;

// Whether a folder below the client may be entered: it exists, is a folder
// and is no reparse point, and the same holds for each folder above it up to
// the client. Answers are kept per folder, so a deep tree costs one
// attribute query per folder.
class folderWalk {
 public:
  explicit folderWalk(const std::filesystem::path& client) : client_(client) {}

  bool enterable(const std::string& rel) {
    if (rel.empty())
      return true;
    if (auto it = known_.find(rel); it != known_.end())
      return it->second;
    auto slash = rel.rfind('/');
    bool ok = enterable(slash == std::string::npos ? std::string() : rel.substr(0, slash));
    if (ok) {
      std::string win = rel;
      std::replace(win.begin(), win.end(), '/', '\\');
      auto attrs = AttributesNoFollow(client_ / PathFromText(win));
      ok = attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) && !(*attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    known_.emplace(rel, ok);
    return ok;
  }

 private:
  std::filesystem::path client_;
  std::unordered_map<std::string, bool> known_;
};

std::int64_t removeIn(const std::filesystem::path& dir) {
  std::wstring pattern = Win32Path(dir / PathFromText(std::string(kInstallTempPrefix) + "*"));
  WIN32_FIND_DATAW found;
  ScopedFindHandle h(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h)
    return 0;
  std::int64_t removed = 0;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    std::string name = Narrow(found.cFileName);
    if (!installTemporaryName(name))
      continue;
    if (RemoveFile(dir / found.cFileName))
      ++removed;
  } while (FindNextFileW(h.get(), &found));
  return removed;
}

}  // namespace

bool installTemporaryName(std::string_view name) {
  std::string_view prefix = kInstallTempPrefix;
  if (name.size() != prefix.size() + kSuffixDigits || !name.starts_with(prefix))
    return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::int64_t removeStaleTemporaries(const std::filesystem::path& client,
                                    const std::vector<Entry>& entries) {
  // The folders that can hold one: every folder on the way to a listed file.
  std::vector<std::string> folders{std::string()};
  std::unordered_map<std::string, bool> seen;
  for (const auto& e : entries) {
    for (auto slash = e.Path.find('/'); slash != std::string::npos;
         slash = e.Path.find('/', slash + 1)) {
      std::string folder = e.Path.substr(0, slash);
      if (seen.emplace(folder, true).second)
        folders.push_back(std::move(folder));
    }
  }
  folderWalk walk(client);
  std::int64_t removed = 0;
  for (const auto& rel : folders) {
    if (!walk.enterable(rel))
      continue;
    std::string win = rel;
    std::replace(win.begin(), win.end(), '/', '\\');
    removed += removeIn(rel.empty() ? client : client / PathFromText(win));
  }
  return removed;
}

}  // namespace kestrune
