// The one case fold for paths. Windows treats names that differ only in
// letter case as the same file, Cyrillic and Greek included; every
// comparison of paths for uniqueness, protection and caching goes through
// this fold, so they all agree on which names are the same.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune {

// The folded form of a path: equal for two paths exactly when Windows would
// take them for the same name.
std::wstring FoldPath(std::wstring_view path);
// The same fold for UTF-8 paths (keys of the check cache and the file list).
std::string LowerPath(std::string_view path);

bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kestrune
