// Checks for paths that come from outside (file lists, archives, settings):
// nothing may leave its folder, hit a reserved Windows name or pass a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

// Validates a relative path and returns it with "/" separators. Errors carry
// Errc::kUnsafePath.
Result<std::string> SafeRelative(std::string_view path);

// Whether `target` is `base` itself or lies below it (lexically).
bool Inside(const std::filesystem::path& base, const std::filesystem::path& target);

// Joins a validated relative path under the absolute form of `root` and
// refuses the result when any existing component on the way, up to the
// volume root, is a symbolic link, junction or other reparse point.
Result<std::filesystem::path> SecureJoin(const std::filesystem::path& root, std::string_view rel);

}  // namespace kestrune
