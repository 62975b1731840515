// The player launcher's settings from the server: sets.cfg fetched from the
// first mirror that answers, a last good copy for the days when none does,
// the player's preferences laid over it, and the background picture with a
// cached copy. Everything a player launcher stores lives in one profile
// folder per executable location and settings source:
// %LocalAppData%\Torvalemphira\<24 hex digits>.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

inline constexpr std::string_view kSavedSettingsName = "sets.cfg";
inline constexpr std::string_view kArchivesFolderName = "archives";
inline constexpr std::int64_t kRemoteFetchSeconds = 20;
inline constexpr int kMaxBackgroundSide = 8192;
inline constexpr std::int64_t kMaxBackgroundPixels = 32000000;

inline constexpr const char* kBackgroundSizeText =
    "ожидается PNG/JPG/WebP до 8192 пикселей по стороне и 32 Мп";
inline constexpr const char* kAnimatedWebPText =
    "Анимированный WebP не поддерживается; используйте статичное изображение";
inline constexpr const char* kUsingSavedSettingsText =
    "Сервер настроек недоступен; используется последняя сохранённая версия.";
inline constexpr const char* kSavingSettingsFailedFormat = "Не удалось сохранить кэш настроек: %s";
inline constexpr const char* kPreferencesUnreadFormat = "Личные настройки не прочитаны: %s";
inline constexpr const char* kBackgroundUnavailableFormat = "Фон недоступен: %s";
inline constexpr const char* kUsingVerifiedSettingsText =
    "Настройки с сервера не прошли проверку подписи; используется последняя проверенная версия.";
inline constexpr const char* kSettingsExpiredText =
    "Подпись настроек сервера истекла: игра доступна, новые файлы не устанавливаются.";
inline constexpr std::string_view kSavedSignatureName = "sets.cfg.minisig";

// The profile folder of a launcher at `exe` reading its settings from
// `firstURL`; not created here.
Result<std::filesystem::path> LauncherProfile(const std::filesystem::path& exe,
                                              std::string_view firstURL);

// A complete player record and what went wrong on the way, one text per
// warning (none when all went well). Each is a text of its own, so that each
// finds its translation; a caller shows them one after the other.
struct RemoteSettings {
  Settings settings;
  std::vector<std::string> warnings;
};

// Fetches sets.cfg from the first address that answers (or takes the
// profile's last good copy), sets the player-mode fields, lays the
// preferences over it and loads the background. With release keys (from
// the launcher's trailer) only a sets.cfg whose signature passes counts as
// an answer, the last good copy is kept with its signature, and the
// serial accepted is remembered in the profile.
Result<RemoteSettings> LoadLauncherSettingsFromURLs(const CancelToken& token,
                                                    const std::vector<std::string>& urls,
                                                    const std::filesystem::path& exe,
                                                    const std::filesystem::path& profile,
                                                    bool httpFallback,
                                                    std::span<const PublicKey> keys = {});

// Fetches the background picture into the profile (falling back to a
// cached one) and sets Theme.BackgroundImage; returns the last fetch error
// even when a cached picture is shown.
Status LoadRemoteBackground(const CancelToken& token,
                            Settings& settings,
                            const std::filesystem::path& profile);

// Whether bytes are a background the window can show: PNG, JPEG or still
// WebP, at most 8192 pixels a side and 32,000,000 pixels, decodable.
Status validateBackground(std::string_view bytes);
// The size rule of validateBackground alone.
bool backgroundSizeAllowed(std::int64_t width, std::int64_t height);

// The cached picture of one background address.
std::filesystem::path backgroundCachePath(const std::filesystem::path& profile,
                                          std::string_view url);

}  // namespace kestrune
