// Opening the administrator's admin.cfg: the loaders, the built-in template
// a first start creates the file from, and the description comments that
// explain each key to the person editing the file by hand.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

// The template's update host for its example file-list and archive
// addresses; the administrator replaces it with their own.
inline constexpr std::string_view kTemplateUpdateHost = "update.example.com";

// The description comment of a key (without "# "), or empty.
std::string ConfigDescription(std::string_view key);

// The built-in administrator template: every key but the publish targets,
// each with its default and a description, UTF-8 with LF line ends.
const std::string& AdminTemplate();

// Reads the configuration file at `path` (made absolute against the current
// folder) in administrator mode. File-system errors come back unchanged, so
// callers can recognise a missing file (Errc::kNotFound).
Result<Settings> LoadSettings(std::string_view path);

// Creates `path` from the template (after checking that the template reads
// cleanly) without ever replacing an existing file; fails with Errc::kExists
// when the file is already there. `path` must be absolute.
Status createSettingsFile(std::string_view path);

// How the console opens admin.cfg: loads it, or creates it from the template
// when it does not exist yet and then loads it. An existing file that cannot
// be read or parsed is reported and left untouched.
Result<Settings> LoadOrCreateSettings(std::string_view path);

// The absolute form of a path against the current folder.
Result<std::string> absoluteConfigPath(std::string_view path);

}  // namespace kestrune
