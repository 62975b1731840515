#include "core/patch/secrets.h"

#include <windows.h>
// After windows.h, which defines its types.
#include <wincrypt.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/base/data_folder.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/protected_data.h"

namespace kestrune {
namespace {

constexpr const char* kUnreadableText = "сохранённые пароли не читаются; файл отложен как %s: %w";
constexpr const char* kStoreFormatText = "неверный формат файла паролей";
// The store holds a few short passwords; anything larger is not one.
constexpr std::int64_t kMaxStoreBytes = 1 << 20;

// Moves an unreadable store aside; returns the error that says where to.
Error setAside(const std::filesystem::path& path, const Error& cause) {
  std::filesystem::path aside = path;
  aside += PathFromText(std::string(kSecretsAsideInfix) + RandomSuffix());
  if (auto s = AtomicCreate(path, aside); !s) {
    return Errorf("сохранённые пароли не читаются (%s): %w", path, cause);
  }
  return Errorf(kUnreadableText, aside, cause);
}

}  // namespace

Result<std::filesystem::path> secretPath(const Settings& settings) {
  auto appData = RoamingAppDataFolder();
  if (!appData)
    return Fail(appData.error());
  std::string digest = SHA256Hex(settings.File);
  return *appData / PathFromText(kDataFolderName) /
         PathFromText(std::string(kSecretsPrefix) + digest.substr(0, 24) + kSecretsSuffix);
}

std::string secretKey(const Target& target) {
  return Format("%s|%s|%d|%s", target.Protocol, target.Host, target.Port, target.User);
}

Status loadSecrets(Settings& settings) {
  auto path = secretPath(settings);
  if (!path)
    return Fail(path.error());
  auto bytes = ReadFileBytes(*path, kMaxStoreBytes);
  if (!bytes) {
    if (bytes.error().Is(Errc::kNotFound))
      return {};
    if (bytes.error().Is(Errc::kTooLarge))
      return Fail(setAside(*path, bytes.error()));
    return Fail(bytes.error());
  }
  auto plain = cryptData(*bytes, /*protect=*/false);
  if (!plain)
    return Fail(setAside(*path, plain.error()));
  nlohmann::json doc = nlohmann::json::parse(*plain, nullptr, /*allow_exceptions=*/false);
  SecureZeroMemory(plain->data(), plain->size());
  std::map<std::string, std::string> stored;
  bool valid = doc.is_object();
  if (valid) {
    for (const auto& [key, value] : doc.items()) {
      if (!value.is_string()) {
        valid = false;
        break;
      }
      stored[key] = value.get<std::string>();
    }
  }
  if (!valid)
    return Fail(setAside(*path, Error(kStoreFormatText)));
  for (auto& t : settings.Packer.Targets) {
    auto it = stored.find(secretKey(t));
    t.Password = it == stored.end() ? std::string() : it->second;
  }
  return {};
}

Status saveSecrets(const Settings& settings) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& t : settings.Packer.Targets) {
    if (!t.Password.empty())
      doc[secretKey(t)] = t.Password;
  }
  std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto sealed = cryptData(text, /*protect=*/true);
  SecureZeroMemory(text.data(), text.size());
  if (!sealed)
    return Fail(sealed.error());
  auto path = secretPath(settings);
  if (!path)
    return Fail(path.error());
  if (auto s = CreateDirectories(path->parent_path()); !s)
    return s;
  return atomicWrite(*path, *sealed, kModePrivate, AtomicReplace);
}

}  // namespace kestrune
