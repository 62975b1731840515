// Whole numbers typed into the window's fields.
#pragma once

#include <string_view>

#include "core/base/error.h"

namespace kestrune::ui {

inline constexpr const char* kNumberRangeText = "введите число от %d до %d";

// A whole decimal number between `minimum` and `maximum`, blanks around it
// allowed, or the range message.
Result<long long> Number(std::string_view text, long long minimum, long long maximum);

}  // namespace kestrune::ui
