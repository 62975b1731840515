// What the administrator hands to players, and the files of the preview:
// the player launcher built from the template with its digest and size
// recorded in admin.cfg and the exported sets.cfg, and a private folder of
// preview settings and icon for a second copy of the program to show.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

inline constexpr std::string_view kPreviewPrefix = "preview-";
inline constexpr std::string_view kPreviewSettingsName = "preview.cfg";
inline constexpr std::string_view kPreviewIconName = "preview.ico";

inline constexpr const char* kUnannouncedReleaseWarning =
    "launcher_version изменён, но launcher_url пуст: игроки не смогут обновить лаунчер и будут "
    "видеть предупреждение об обновлении при каждом запуске";

// The outcome of a distribution build: a warning for the administrator, or
// empty.
struct Distribution {
  std::string warning;
};

// Builds the player launcher from the template and records its SHA-256 and
// size in the record, admin.cfg and the public sets.cfg. Either all three
// files are new or, after a failure at any step, all three are as before;
// after a kill, the next start (RecoverDistribution) makes it so.
Result<Distribution> PrepareDistribution(Settings& settings);

// Finishes or undoes a distribution build that a kill interrupted, from the
// journal it left beside admin.cfg: when the new launcher is in place, only
// its stage file goes; otherwise admin.cfg and sets.cfg get back their
// earlier content and the stage goes. Nothing to do is success.
Status RecoverDistribution(const std::filesystem::path& adminPath);

// The files of one preview.
struct LauncherPreview {
  std::filesystem::path Directory;
  std::filesystem::path Settings;  // preview.cfg
  std::filesystem::path Icon;      // preview.ico
};

// The public settings text and the icon file of a preview.
struct LauncherPreviewData {
  std::string settingsText;
  std::string icon;
};
Result<LauncherPreviewData> launcherPreviewData(const Settings& settings);

// Writes the preview files into a new "preview-" folder below `base`.
Result<LauncherPreview> PrepareLauncherPreview(const Settings& settings,
                                               const std::filesystem::path& base);

// The settings a preview process starts with.
Result<Settings> LoadLauncherPreview(const std::filesystem::path& path);
Result<Settings> parseLauncherPreview(const std::filesystem::path& path, std::string_view text);

// The preview's settings and icon rendered afresh from admin.cfg.
struct LauncherPreviewSource {
  Settings settings;
  std::string icon;
  std::string warning;  // only from LoadLauncherPreviewUpdate
};
Result<LauncherPreviewSource> LoadLauncherPreviewSource(const std::filesystem::path& adminPath,
                                                        const std::filesystem::path& previewDir);
// The preview reload on a worker: admin.cfg read again, the background
// loaded into the preview folder (a failure there is only a warning).
Result<LauncherPreviewSource> LoadLauncherPreviewUpdate(const CancelToken& token,
                                                        const std::filesystem::path& adminPath,
                                                        const std::filesystem::path& previewDir);

}  // namespace kestrune
