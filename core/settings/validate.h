// The small checks that the reader, the writer and the console call one by
// one; Settings::Validate strings them together in a fixed order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

inline constexpr const char* kColorMessage = "цвет: 6 символов RRGGBB, знак # необязателен";

// The canonical colour RRGGBB, or nothing.
std::optional<std::string> normalizeColor(std::string_view text);

// Refuses list elements holding ",", ";", CR, LF or NUL.
Status validateKeepExistingFiles(const std::vector<std::string>& paths);

// The folders and patterns an update manages (managed_paths): a file inside
// them that the file list no longer names is removed from a player's folder.
inline constexpr const char* kManagedPathsKey = "managed_paths";

// Refuses a managed pattern that could reach outside the client folder: an
// absolute one, one with a drive or stream name, or one with a ".." element.
Status ValidateManagedPaths(const std::vector<std::string>& patterns);

}  // namespace kestrune
