// Data protection for the current Windows user (DPAPI): what the program
// keeps for an administrator (publish passwords, the release signing key)
// is stored sealed, so that only the same Windows user can read it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

// Protects (`protect`) or unprotects bytes for the current Windows user.
// Empty input gives empty output.
Result<std::string> cryptData(std::string_view bytes, bool protect);

// The roaming application-data folder (%AppData%), or an error when it is
// not defined.
Result<std::filesystem::path> RoamingAppDataFolder();

}  // namespace kestrune
