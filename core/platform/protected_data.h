// Data protection for the current Windows user (DPAPI): what the program
// keeps for an administrator (publish passwords, the release signing key)
// is stored sealed, so that only the same Windows user can read it.
#pragma once

#include <cstdint>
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

// A file of the user's protected store is named after the settings file it
// belongs to: PREFIX + a digest of `settingsFile` + SUFFIX, in the program's
// folder of the roaming profile.
Result<std::filesystem::path> ProtectedStorePath(std::string_view settingsFile,
                                                 std::string_view prefix,
                                                 std::string_view suffix);

// An unreadable file of the store is moved aside under its name + this + a
// suffix, so the next save cannot overwrite what might still be recovered.
inline constexpr const char* kProtectedAsideInfix = ".unreadable-";

// The unsealed content of a store file; kNotFound when there is none.
Result<std::string> ReadProtectedFile(const std::filesystem::path& path, std::int64_t maxBytes);

// Seals `plain` for the current user and replaces the store file with it
// in one step, creating its folder.
Status WriteProtectedFile(const std::filesystem::path& path, std::string_view plain);

// Moves a store file that cannot be read (damaged, another user's, held
// open) aside, never to be overwritten; returns where it went.
Result<std::filesystem::path> SetAsideProtectedFile(const std::filesystem::path& path);

}  // namespace kestrune
