#include "core/patch/secrets.h"

#include <windows.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/protected_data.h"

namespace kestrune {
namespace {

constexpr const char* kUnreadableText = "сохранённые пароли не читаются; файл отложен как %s: %w";
constexpr const char* kStoreFormatText = "неверный формат файла паролей";
// The store holds a few short passwords; anything larger is not one.
constexpr std::int64_t kMaxStoreBytes = 1 << 20;

constexpr const char* kNotUTF8Text = "пароль ftp.%d не является текстом UTF-8; ничего не сохранено";
constexpr const char* kNotReplacedText =
    "файл сохранённых паролей не сохранён: прежний файл не читается и его не удалось "
    "отложить: %w";

// The stored map of a store file; kNotFound when there is none.
Result<std::map<std::string, std::string>> readStore(const std::filesystem::path& path) {
  auto plain = ReadProtectedFile(path, kMaxStoreBytes);
  if (!plain)
    return Fail(plain.error());
  nlohmann::json doc = nlohmann::json::parse(*plain, nullptr, /*allow_exceptions=*/false);
  SecureZeroMemory(plain->data(), plain->size());
  std::map<std::string, std::string> stored;
  if (!doc.is_object())
    return Fail(Error(kStoreFormatText));
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string())
      return Fail(Error(kStoreFormatText));
    stored[key] = value.get<std::string>();
  }
  return stored;
}

// Moves an unreadable store aside; returns the error that says where to.
Error setAside(const std::filesystem::path& path, const Error& cause) {
  auto aside = SetAsideProtectedFile(path);
  if (!aside)
    return Errorf("сохранённые пароли не читаются (%s): %w", path, cause);
  return Errorf(kUnreadableText, *aside, cause);
}

}  // namespace

Result<std::filesystem::path> secretPath(const Settings& settings) {
  return ProtectedStorePath(settings.File, kSecretsPrefix, kSecretsSuffix);
}

std::string secretKey(const Target& target) {
  return Format("%s|%s|%d|%s", target.Protocol, target.Host, target.Port, target.User);
}

Status loadSecrets(Settings& settings) {
  auto path = secretPath(settings);
  if (!path)
    return Fail(path.error());
  auto stored = readStore(*path);
  if (!stored) {
    if (stored.error().Is(Errc::kNotFound))
      return {};
    // Whatever the reason (damaged, another user's, locked by a scanner),
    // the file is moved aside before anything could overwrite it.
    return Fail(setAside(*path, stored.error()));
  }
  for (auto& t : settings.Packer.Targets) {
    auto it = stored->find(secretKey(t));
    t.Password = it == stored->end() ? std::string() : it->second;
  }
  return {};
}

Status saveSecrets(const Settings& settings) {
  nlohmann::json doc = nlohmann::json::object();
  for (std::size_t i = 0; i < settings.Packer.Targets.size(); ++i) {
    const Target& t = settings.Packer.Targets[i];
    if (t.Password.empty())
      continue;
    // A password is stored exactly as typed or not at all.
    if (!validUTF8(t.Password) || !validUTF8(secretKey(t)))
      return Failf(kNotUTF8Text, static_cast<std::int64_t>(i + 1));
    doc[secretKey(t)] = t.Password;
  }
  auto path = secretPath(settings);
  if (!path)
    return Fail(path.error());
  // A store this user cannot read (damaged, another user's, held open) is
  // set aside, never replaced: it may still hold passwords worth having.
  if (auto existing = readStore(*path); !existing && !existing.error().Is(Errc::kNotFound)) {
    Error aside = setAside(*path, existing.error());
    if (auto still = AttributesNoFollow(*path); still)
      return Fail(Errorf(kNotReplacedText, aside));
  }
  std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  auto written = WriteProtectedFile(*path, text);
  SecureZeroMemory(text.data(), text.size());
  return written;
}

}  // namespace kestrune
