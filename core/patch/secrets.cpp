#include "core/patch/secrets.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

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

// Writes a store of these passwords.
Status writeStore(const std::filesystem::path& path,
                  const std::map<std::string, std::string>& stored) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : stored)
    doc[key] = value;
  std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  auto written = WriteProtectedFile(path, text);
  SecureZeroMemory(text.data(), text.size());
  return written;
}

// The stored map, or none when there is no store. Whatever makes a store
// unreadable (damaged, another user's, locked by a scanner), it is moved
// aside before anything could overwrite it, and the error says where to.
Result<std::optional<std::map<std::string, std::string>>> readStoreIfAny(
    const std::filesystem::path& path) {
  auto stored = readStore(path);
  if (stored)
    return std::optional(std::move(*stored));
  if (stored.error().Is(Errc::kNotFound))
    return std::optional<std::map<std::string, std::string>>();
  return Fail(setAside(path, stored.error()));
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
  auto stored = readStoreIfAny(*path);
  if (!stored)
    return Fail(stored.error());
  if (!*stored)
    return {};
  for (auto& t : settings.Packer.Targets) {
    auto it = (*stored)->find(secretKey(t));
    t.Password = it == (*stored)->end() ? std::string() : it->second;
  }
  return {};
}

Status saveSecrets(const Settings& settings) {
  std::map<std::string, std::string> stored;
  for (std::size_t i = 0; i < settings.Packer.Targets.size(); ++i) {
    const Target& t = settings.Packer.Targets[i];
    if (t.Password.empty())
      continue;
    // A password is stored exactly as typed or not at all.
    if (!validUTF8(t.Password) || !validUTF8(secretKey(t)))
      return Failf(kNotUTF8Text, static_cast<std::int64_t>(i + 1));
    stored[secretKey(t)] = t.Password;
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
  Status written = writeStore(*path, stored);
  for (auto& [key, value] : stored)
    SecureZeroMemory(value.data(), value.size());
  return written;
}

std::vector<SecretMove> SecretMoves(const Settings& before, const Settings& after) {
  const auto& old = before.Packer.Targets;
  const auto& now = after.Packer.Targets;
  std::vector<SecretMove> moves;
  for (std::size_t i = 0; i < std::max(old.size(), now.size()); ++i) {
    moves.push_back({i < old.size() ? secretKey(old[i]) : std::string(),
                     i < now.size() ? secretKey(now[i]) : std::string()});
  }
  return moves;
}

Status moveSecrets(const Settings& settings, std::span<const SecretMove> moves) {
  bool changed = false;
  for (const auto& m : moves)
    changed = changed || (!m.before.empty() && m.before != m.after);
  if (!changed)
    return {};
  auto path = secretPath(settings);
  if (!path)
    return Fail(path.error());
  auto read = readStoreIfAny(*path);
  if (!read)
    return Fail(read.error());
  if (!*read)
    return {};
  auto& stored = **read;
  std::set<std::string> kept;
  for (const auto& m : moves) {
    if (!m.after.empty())
      kept.insert(m.after);
  }
  // Lookups go to the store as it was, so that two targets that swap keys
  // swap passwords.
  std::map<std::string, std::string> moved = stored;
  for (const auto& m : moves) {
    if (!m.before.empty() && m.before != m.after && !kept.contains(m.before))
      moved.erase(m.before);
  }
  for (const auto& m : moves) {
    if (m.before.empty() || m.after.empty() || m.before == m.after)
      continue;
    if (auto it = stored.find(m.before); it != stored.end())
      moved[m.after] = it->second;
  }
  Status written = moved == stored ? Status{} : writeStore(*path, moved);
  for (auto* map : {&stored, &moved}) {
    for (auto& [key, value] : *map)
      SecureZeroMemory(value.data(), value.size());
  }
  return written;
}

}  // namespace kestrune
