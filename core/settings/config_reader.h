// The reader of the line-oriented configuration format shared by admin.cfg,
// sets.cfg, preferences.cfg and the preview settings.
//
// Administrator mode knows every key and records the keys a file lacks;
// public mode (files from the network) skips unknown keys, refuses
// admin-only ones and insists on the file-list and archive addresses.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

// Size limits of a configuration text and of one line with its line end.
inline constexpr std::size_t kMaxConfigBytes = 1048576;
inline constexpr std::size_t kMaxConfigLineBytes = 65536;

inline constexpr const char* kConfigSizeMessage = "конфиг должен быть UTF-8 и не больше 1 МБ";

// Reads a configuration text into a complete, validated record. `path` goes
// into File and its folder into Base; nothing is read from disk here.
Result<Settings> parseConfig(std::string_view path, std::string_view data, bool isPublic);

// Where the line that starts at `at` ends and where the next one starts: a
// lone CR ends a line as editors show it (and as the writer could not write
// it back inside a value), as do LF and CRLF. Every reader of the format
// splits its lines by this one rule.
struct ConfigLineBounds {
  std::size_t end;
  std::size_t next;
};
ConfigLineBounds ConfigLineAt(std::string_view data, std::size_t at);

// The non-empty lines of a multi-line text: split at every CR and LF,
// trimmed, empty pieces dropped.
std::vector<std::string> SplitURLLines(std::string_view text);
// Splits at ";", CR and LF; trims and drops empty pieces.
std::vector<std::string> SplitIgnoreList(std::string_view text);
// Splits at ";" only; trims and drops empty pieces.
std::vector<std::string> SplitKeepExistingFiles(std::string_view text);

// Reads "colour;font;size[;weight]"; the colour comes back normalised.
Result<VisualStyle> parseVisualStyle(std::string_view text);

// The folder part of a Windows path, cleaned ("." when there is none).
std::string configFolder(std::string_view path);

// Reads a configuration file, but never more than one byte past the size
// limit, so that an oversized file costs no memory and still gets the
// reader's own size message. File-system errors come back unchanged.
Result<std::string> readConfigFile(const std::filesystem::path& path);

}  // namespace kestrune
