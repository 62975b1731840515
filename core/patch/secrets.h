// Stored publish passwords: one file per admin.cfg path in the user's
// roaming profile, encrypted with the Windows data-protection service so
// that only the same Windows user can read it. Passwords are matched to
// targets by protocol, host, port and user.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One target's store key before and after an edit of admin.cfg: `before` is
// empty for a target the edit added, `after` for one it removed.
struct SecretMove {
  std::string before;
  std::string after;
};

// The moves of an edit in which the targets kept their numbers (ftp.N), as
// `config save` makes them: target N of `before` became target N of `after`.
std::vector<SecretMove> SecretMoves(const Settings& before, const Settings& after);

// Carries the stored passwords through an edit of the targets that did not
// load them: a password stored under a target's previous key moves to its
// new key, and the one of a removed target goes, unless a remaining target
// still has that key. Nothing is written when no key changed or nothing is
// stored; a store that cannot be read is set aside and reported.
Status moveSecrets(const Settings& settings, std::span<const SecretMove> moves);

}  // namespace kestrune
