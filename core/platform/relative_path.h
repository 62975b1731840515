// The check of a relative path that comes from outside (a file list, an
// archive, the settings): text only, no file is looked at.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

// Validates a relative path and returns it with "/" separators: nothing may
// leave its folder or name a reserved Windows device. Errors carry
// Errc::kUnsafePath.
Result<std::string> SafeRelative(std::string_view path);

}  // namespace kestrune
