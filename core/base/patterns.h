// The path patterns of the settings' file lists (files kept when present,
// excluded paths): which relative paths a list of patterns selects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Whether any of `patterns` selects the relative path (case-insensitive):
// a path or folder name, "folder/**", or a shell glob over the whole path
// or, for a pattern without "/", over the last component. A glob's "*" is
// any run of characters other than "/", "?" one character other than "/",
// "[...]" a class with ranges and "^" negation.
bool MatchPatterns(std::string_view path, const std::vector<std::string>& patterns);

// The path with every "\\" turned into "/", the separator patterns and
// link.csv use.
std::string ForwardSlashes(std::string_view path);

}  // namespace kestrune
