/*
 * Keeps a release-signing key in a protected store file and uses it to sign release files. The
 * store is a JSON object with the secret key, the last serial, the validity in days and the
 * launcher public keys. LoadSigningStore and SaveSigningStore are the only ways in and out: a
 * missing file is an empty store, and a damaged one is moved aside instead of being overwritten.
 * Signing, generating, importing and exporting each load the store, use the key, wipe it with Wipe
 * and zero every plaintext buffer with SecureZeroMemory. Signing saves the advanced serial before
 * it signs.
 */
#include "core/signing/signing_key.h"

#include <windows.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/protected_data.h"
#include "core/settings/config_writer.h"

namespace kestrune {
namespace {

constexpr const char* kStoreFormatText = "неверный формат файла ключа подписи";
// A read cap for the store file (64 KiB).
constexpr std::int64_t kMaxStoreBytes = 1 << 16;
constexpr std::int64_t kSecondsPerDay = 86400;

// If the file cannot be moved aside either, the error names the original path; both messages carry
// the cause.
Error setAside(const std::filesystem::path& path, const Error& cause) {
  auto aside = SetAsideProtectedFile(path);
  if (!aside)
    return Errorf("ключ подписи не читается (%s): %w", path, cause);
  return Errorf("ключ подписи не читается; файл отложен как %s: %w", *aside, cause);
}

Result<SigningStore> parseStore(std::string_view text) {
  // The parser runs without exceptions, so invalid JSON yields a non-object and the format error
  // below.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object())
    return Failf(kStoreFormatText);
  SigningStore store;
  // Each field is optional and keeps the SigningStore default when absent; a present field of the
  // wrong type fails the whole store.
  if (auto it = doc.find("secret_key"); it != doc.end()) {
    if (!it->is_string())
      return Failf(kStoreFormatText);
    // The key inside the store is read with an empty password, matching how SaveSigningStore
    // writes it.
    auto key = ParseSecretKeyFile(it->get_ref<const std::string&>(), "");
    if (!key)
      return Fail(key.error());
    store.key = *key;
  }
  if (auto it = doc.find("last_serial"); it != doc.end()) {
    if (!it->is_number_integer())
      return Failf(kStoreFormatText);
    store.lastSerial = it->get<std::int64_t>();
  }
  if (auto it = doc.find("valid_days"); it != doc.end()) {
    if (!it->is_number_integer())
      return Failf(kStoreFormatText);
    store.validDays = it->get<std::int64_t>();
  }
  if (auto it = doc.find("launcher_keys"); it != doc.end()) {
    if (!it->is_array())
      return Failf(kStoreFormatText);
    // A single malformed launcher key rejects the whole store.
    for (const auto& k : *it) {
      if (!k.is_string())
        return Failf(kStoreFormatText);
      auto pub = ParsePublicKey(k.get_ref<const std::string&>());
      if (!pub)
        return Fail(pub.error());
      store.launcherKeys.push_back(*pub);
    }
  }
  return store;
}

}  // namespace

// The launcher keys take precedence; otherwise the public half of the stored key is used, and with
// neither the result is empty.
std::vector<PublicKey> SigningStore::TrailerKeys() const {
  if (!launcherKeys.empty())
    return launcherKeys;
  if (key)
    return {key->Public()};
  return {};
}

Result<std::filesystem::path> signingStorePath(const Settings& settings) {
  return ProtectedStorePath(settings.File, kSigningKeyPrefix, kSigningKeySuffix);
}

Result<SigningStore> LoadSigningStore(const Settings& settings) {
  auto path = signingStorePath(settings);
  if (!path)
    return Fail(path.error());
  auto plain = ReadProtectedFile(*path, kMaxStoreBytes);
  if (!plain) {
    // A missing store is not an error, so the first use starts with no key and serial defaults.
    if (plain.error().Is(Errc::kNotFound))
      return SigningStore{};
    // Whatever the reason (damaged, another user's, held open), the file is
    // moved aside before anything could overwrite the only copy of a key.
    return Fail(setAside(*path, plain.error()));
  }
  auto store = parseStore(*plain);
  // The plaintext is zeroed before the parse result is checked, so it is cleared on both outcomes.
  SecureZeroMemory(plain->data(), plain->size());
  if (!store)
    return Fail(setAside(*path, store.error()));
  return store;
}

Status SaveSigningStore(const Settings& settings, const SigningStore& store) {
  nlohmann::json doc = nlohmann::json::object();
  std::string secret;
  if (store.key) {
    auto text = SecretKeyFileText(*store.key, "");
    if (!text)
      return Fail(text.error());
    secret = std::move(*text);
    doc["secret_key"] = secret;
  }
  // All fields are written on every save; the secret key is omitted only when the store has none.
  doc["last_serial"] = store.lastSerial;
  doc["valid_days"] = store.validDays;
  auto keys = nlohmann::json::array();
  for (const auto& k : store.launcherKeys)
    keys.push_back(k.Base64());
  doc["launcher_keys"] = keys;
  std::string text = doc.dump();
  SecureZeroMemory(secret.data(), secret.size());
  auto path = signingStorePath(settings);
  if (!path) {
    // Every return path zeroes the serialised text, which contains the secret.
    SecureZeroMemory(text.data(), text.size());
    return Fail(path.error());
  }
  auto written = WriteProtectedFile(*path, text);
  SecureZeroMemory(text.data(), text.size());
  return written;
}

Result<std::optional<std::string>> SignReleaseBytes(const Settings& settings,
                                                    std::string_view data,
                                                    std::string_view name) {
  auto store = LoadSigningStore(settings);
  if (!store)
    return Fail(store.error());
  // Having no key is not an error: the caller gets an empty optional and no signature.
  if (!store->key)
    return std::optional<std::string>();
  const Timestamp now = TimestampNow();
  ReleaseComment comment;
  // The serial always grows and follows the clock when possible: with lastSerial 1700000000 and
  // now 1699999990 the serial is 1700000001; with now 1700000500 it is 1700000500.
  comment.serial = std::max(store->lastSerial + 1, now.UnixSeconds());
  comment.file = std::string(name);
  comment.sha256 = SHA256Hex(data);
  // For example, 30 valid days set the expiry 30 × 86400 = 2592000 seconds after now; zero or
  // fewer days set no expiry.
  if (store->validDays > 0)
    comment.expires = Timestamp::FromUnix(now.UnixSeconds() + store->validDays * kSecondsPerDay, 0);
  store->lastSerial = comment.serial;
  // The new serial is saved before signing, so a serial that fails to save is never put into a
  // signature.
  if (auto s = SaveSigningStore(settings, *store); !s) {
    store->key->Wipe();
    return Fail(s.error());
  }
  auto sig = SignData(*store->key, data, FormatReleaseComment(comment),
                      "signature from Kestrune secret key " + store->key->Public().IdText());
  store->key->Wipe();
  if (!sig)
    return Fail(sig.error());
  return std::optional<std::string>(std::move(*sig));
}

Result<bool> SignReleaseFile(const Settings& settings,
                             const std::filesystem::path& path,
                             std::string_view name) {
  // A file list may be large, but what is signed must be read whole: the
  // signature covers these very bytes.
  constexpr std::int64_t kMaxSignedBytes = std::int64_t{1} << 30;
  auto data = ReadFileBytes(path, kMaxSignedBytes);
  if (!data)
    return Fail(data.error());
  auto sig = SignReleaseBytes(settings, *data, name);
  if (!sig)
    return Fail(sig.error());
  // False means no key was stored and nothing was written.
  if (!*sig)
    return false;
  // The signature goes beside the file, replacing an earlier one atomically.
  if (auto s = atomicWrite(signaturePath(path), **sig, kModePublic, AtomicReplace); !s)
    return Fail(s.error());
  return true;
}

namespace {

// A key file holds two short lines.
constexpr std::int64_t kMaxKeyFileBytes = 1 << 16;

// The key is taken by value, and that copy is wiped on every return path.
Result<PublicKey> storeKey(const Settings& settings, SecretKey key, bool replace) {
  auto store = LoadSigningStore(settings);
  // A store that fails to load (including one just moved aside) aborts the call, so the new key
  // never overwrites a damaged store.
  if (!store) {
    key.Wipe();
    return Fail(store.error());
  }
  const bool had = store->key.has_value();
  // Only whether a key existed matters, so the old key is wiped at once.
  if (had)
    store->key->Wipe();
  if (had && !replace) {
    key.Wipe();
    return Fail(Error(kSigningKeyExistsText));
  }
  store->key = key;
  key.Wipe();
  // The public key is taken before the secret is wiped, so it can be returned after the save.
  const PublicKey pub = store->key->Public();
  auto saved = SaveSigningStore(settings, *store);
  store->key->Wipe();
  if (!saved)
    return Fail(saved.error());
  return pub;
}

}  // namespace

Result<PublicKey> GenerateStoredKey(const Settings& settings, bool replace) {
  auto key = GenerateSigningKey();
  if (!key)
    return Fail(key.error());
  return storeKey(settings, *key, replace);
}

Result<bool> KeyFileEncrypted(const std::filesystem::path& file) {
  auto text = ReadFileBytes(file, kMaxKeyFileBytes);
  if (!text)
    return Fail(text.error());
  auto encrypted = SecretKeyFileEncrypted(*text);
  // The file text is zeroed whether or not the test succeeded.
  SecureZeroMemory(text->data(), text->size());
  return encrypted;
}

Result<PublicKey> ImportKeyFile(const Settings& settings,
                                const std::filesystem::path& file,
                                std::string_view password,
                                bool replace) {
  auto text = ReadFileBytes(file, kMaxKeyFileBytes);
  if (!text)
    return Fail(text.error());
  auto key = ParseSecretKeyFile(*text, password);
  SecureZeroMemory(text->data(), text->size());
  if (!key)
    return Fail(key.error());
  return storeKey(settings, *key, replace);
}

Result<PublicKey> ExportStoredKey(const Settings& settings,
                                  const std::filesystem::path& file,
                                  std::string_view password,
                                  const std::filesystem::path& publicFile) {
  // An empty password is refused, so the exported file is never written the way the store's own
  // copy is, with an empty password.
  if (password.empty())
    return Fail(Error(kEmptyKeyPasswordText));
  auto store = LoadSigningStore(settings);
  if (!store)
    return Fail(store.error());
  if (!store->key)
    return Fail(Error(kNoSigningKeyText));
  const PublicKey pub = store->key->Public();
  auto text = SecretKeyFileText(*store->key, password);
  store->key->Wipe();
  if (!text)
    return Fail(text.error());
  // The secret file is written with kModePrivate, the public file below with kModePublic.
  auto written = atomicWrite(file, *text, kModePrivate, AtomicCreate);
  SecureZeroMemory(text->data(), text->size());
  if (!written)
    return Fail(written.error());
  // The public key file is optional; an empty path skips it.
  if (!publicFile.empty()) {
    if (auto s = atomicWrite(publicFile, pub.FileText(), kModePublic, AtomicReplace); !s)
      return Fail(s.error());
  }
  return pub;
}

std::filesystem::path signaturePath(const std::filesystem::path& file) {
  // The suffix is appended to the whole file name with no separator, rather than replacing the
  // extension.
  std::filesystem::path out = file;
  out += PathFromText(kSignatureSuffix);
  return out;
}

Result<bool> RefreshReleaseSignature(const Settings& settings,
                                     const std::filesystem::path& path,
                                     std::string_view name) {
  auto signedNow = SignReleaseFile(settings, path, name);
  if (!signedNow)
    return Fail(signedNow.error());
  // With no key, a stale signature beside the changed file is removed; a missing one is fine.
  if (!*signedNow) {
    if (auto s = RemoveFile(signaturePath(path)); !s && !s.error().Is(Errc::kNotFound))
      return Fail(s.error());
  }
  return *signedNow;
}

Status ExportSignedPublicConfig(const Settings& settings) {
  // The public configuration is exported first, so the signature covers the bytes just written at
  // the resolved PublicSettingsPath.
  if (auto s = ExportPublicConfig(settings); !s)
    return s;
  const auto path = PathFromText(settings.Resolve(settings.Launcher.PublicSettingsPath));
  if (auto s = RefreshReleaseSignature(settings, path, kSignedSettingsName); !s)
    return Fail(s.error());
  return {};
}

}  // namespace kestrune
