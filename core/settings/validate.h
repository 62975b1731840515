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

}  // namespace kestrune
