// The administrator's release signing key and what goes with it, kept like
// the publish passwords: one sealed file per admin.cfg path in the user's
// roaming profile (Windows data protection), never in admin.cfg, a log or
// the program's output. The same file remembers the last release serial
// signed, the public keys the launcher builder writes into new launchers
// (empty: the signing key's own) and how long a signature stays fresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/minisign.h"
#include "core/platform/release_signature.h"
#include "core/settings/settings.h"

namespace kestrune {

inline constexpr const char* kSigningKeyPrefix = "signing-key-";
inline constexpr const char* kSigningKeySuffix = ".bin";
// A launcher carries at most this many public keys: the current one and the
// next, while keys are rotated.
inline constexpr std::size_t kMaxLauncherKeys = 2;

inline constexpr const char* kNoSigningKeyText =
    "ключ подписи не создан: kestrune-cli keys generate ADMIN_CFG";
inline constexpr const char* kSigningKeyExistsText =
    "ключ подписи уже есть; сохраните его (keys export) и повторите с --replace";
inline constexpr const char* kEmptyKeyPasswordText = "пароль пуст; ключ без пароля не выгружается";

struct SigningStore {
  std::optional<SecretKey> key;
  std::int64_t lastSerial = 0;
  std::vector<PublicKey> launcherKeys;  // empty: the signing key's public key
  std::int64_t validDays = 0;           // 0: signatures never expire

  // What the builder writes into a launcher's trailer.
  std::vector<PublicKey> TrailerKeys() const;
};

// The sealed file for these settings (from their File).
Result<std::filesystem::path> signingStorePath(const Settings& settings);

// The store; an empty one when the file does not exist. A file that cannot
// be read is set aside, never overwritten.
Result<SigningStore> LoadSigningStore(const Settings& settings);
Status SaveSigningStore(const Settings& settings, const SigningStore& store);

// Signs the file at `path` as the release file `name` ("sets.cfg" or
// "link.csv"), writing PATH.minisig beside it, with the next serial (above
// the last one and not below the current Unix time, so that two consoles
// on two machines still count upward). Without a stored key it does nothing
// and returns false. The serial is saved before the signature is written,
// so a serial is never handed out twice.
Result<bool> SignReleaseFile(const Settings& settings,
                             const std::filesystem::path& path,
                             std::string_view name);

// The same for bytes held in memory: the text of their signature file, or
// nothing without a stored key.
Result<std::optional<std::string>> SignReleaseBytes(const Settings& settings,
                                                    std::string_view data,
                                                    std::string_view name);

// The administrator's operations on the store, shared by the command line
// and the console. Each returns the public key of the key it leaves stored.
// Generating or importing over a stored key needs `replace` (back the old
// one up first: it is gone afterwards).
Result<PublicKey> GenerateStoredKey(const Settings& settings, bool replace);
// Takes in a minisign secret key file; the password opens an encrypted one.
Result<PublicKey> ImportKeyFile(const Settings& settings,
                                const std::filesystem::path& file,
                                std::string_view password,
                                bool replace);
// Whether a key file needs a password to be read.
Result<bool> KeyFileEncrypted(const std::filesystem::path& file);
// Writes the stored key as a password-protected minisign key file (never
// over an existing file: it may be the only copy of another key) and, when
// `publicFile` is not empty, its public key file.
Result<PublicKey> ExportStoredKey(const Settings& settings,
                                  const std::filesystem::path& file,
                                  std::string_view password,
                                  const std::filesystem::path& publicFile = {});

// The signature file beside a signed file: PATH.minisig.
std::filesystem::path signaturePath(const std::filesystem::path& file);

// After `path` was written as the release file `name`: signs it with the
// stored key, or, without one, removes a signature left beside it from an
// earlier version (it could only name other bytes). Returns whether it
// signed.
Result<bool> RefreshReleaseSignature(const Settings& settings,
                                     const std::filesystem::path& path,
                                     std::string_view name);

// Writes the public sets.cfg (ExportPublicConfig) and, with a stored key,
// its signature beside it. Without a key a signature left from an earlier
// export is removed: it could only name other bytes.
Status ExportSignedPublicConfig(const Settings& settings);

}  // namespace kestrune
