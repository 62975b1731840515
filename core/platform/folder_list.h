// One folder's entries as the system lists them, with the attributes and
// sizes the listing already carries: a walk decides about links, folders and
// files without a query per entry.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

struct FolderEntry {
  std::wstring name;
  DWORD attributes = 0;
  std::int64_t size = 0;
};

// The entries of `dir` ("." and ".." left out) in the order the system
// lists them; a missing folder has none.
Result<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& dir);

}  // namespace kestrune
