// Stored publish passwords: one file per admin.cfg path in the user's
// roaming profile, encrypted with the Windows data-protection service so
// that only the same Windows user can read it. Passwords are matched to
// targets by protocol, host, port and user.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/protected_data.h"
#include "core/settings/settings.h"

namespace kestrune {

inline constexpr const char* kSecretsPrefix = "credentials-";
inline constexpr const char* kSecretsSuffix = ".bin";

// The store's path for these settings (from their File), or an error when
// the roaming application-data folder is not defined.
Result<std::filesystem::path> secretPath(const Settings& settings);

// The key a target's password is stored under: "protocol|host|port|user".
std::string secretKey(const Target& target);

// Fills Password of every target from the store; a missing store leaves
// them as they are. A store that cannot be read is set aside and reported.
Status loadSecrets(Settings& settings);

// Writes the store from the targets' passwords (atomically, replacing it).
Status saveSecrets(const Settings& settings);

}  // namespace kestrune
