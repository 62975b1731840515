// The text of "fonts.txt", which the administrator console writes next to
// the executable so that the administrator can pick face names for the
// theme styles: a short guide to the style format and one installed face a
// line.
#pragma once

#include <string>
#include <vector>

namespace kestrune::ui {

inline constexpr const char* kFontListFileName = "fonts.txt";
inline constexpr const char* kFontListNoDCText = "не удалось получить список шрифтов Windows";
inline constexpr const char* kFontListEmptyText = "Windows не вернула доступные шрифты";

// The faces worth listing from what Windows reported, in its order: empty
// names and vertical variants ("@...") are left out, a name must make a
// valid style, names differing only in case appear once (the last reported
// wins), and the list is ordered by lower-cased name.
std::vector<std::string> InstalledFontNames(const std::vector<std::string>& reported);

// The whole file, CR LF line ends, UTF-8 without a byte-order mark.
std::string FontListText(const std::vector<std::string>& names);

}  // namespace kestrune::ui
