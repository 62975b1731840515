/*
 * Lists one folder in a single FindFirstFileExW/FindNextFileW pass, copying each entry's name,
 * attributes and 64-bit size out of the find data, so callers need no query per entry.
 */
#include "core/platform/folder_list.h"

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/scoped.h"

namespace kestrune {

Result<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& dir) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  // The pattern dir\* matches every entry; basic info leaves out short names, and large fetch asks
  // for bigger batches.
  ScopedFindHandle h(FindFirstFileExW(Win32Path(dir / L"*").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h) {
    DWORD e = GetLastError();
    // A missing folder or path gives an empty listing rather than an error.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return entries;
    return Fail(SystemError(Format("list %s", PathText(dir)), e));
  }
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..")
      continue;
    entries.push_back(
        {std::wstring(name), found.dwFileAttributes,
         static_cast<std::int64_t>((static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                   found.nFileSizeLow)});
  } while (FindNextFileW(h.get(), &found));
  // The loop stops on any FindNextFileW failure; only ERROR_NO_MORE_FILES means the listing is
  // complete.
  if (DWORD end = GetLastError(); end != ERROR_NO_MORE_FILES)
    return Fail(SystemError(Format("list %s", PathText(dir)), end));
  return entries;
}

}  // namespace kestrune
