#include "core/launcher/distribution.h"

#include <optional>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/launcher/icon.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_stamp.h"
#include "core/net/remote_settings.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/scoped.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"
#include "core/settings/config_writer.h"
#include "core/settings/preferences.h"
#include "core/settings/urls.h"
#include "core/signing/signing_key.h"

namespace kestrune {

namespace {

// A file's content before a multi-file change, so that the change can be
// undone: the bytes, or nothing when the file did not exist.
struct FileBackup {
  std::filesystem::path path;
  std::optional<std::string> bytes;
  int mode = kModePrivate;

  static Result<FileBackup> Take(const std::filesystem::path& path, int mode) {
    FileBackup b{path, std::nullopt, mode};
    auto data = ReadFileBytes(path, 4 * static_cast<std::int64_t>(kMaxConfigBytes));
    if (data) {
      b.bytes = std::move(*data);
    } else if (!data.error().Is(Errc::kNotFound)) {
      return Fail(data.error());
    }
    return b;
  }

  Status Restore() const {
    if (bytes)
      return atomicWrite(path, *bytes, mode, AtomicReplace);
    return RemoveFile(path);
  }
};

// The error of a failed step, with the failures to undo earlier steps.
Error withRollback(Error error, std::initializer_list<const FileBackup*> backups) {
  std::string failed;
  for (const FileBackup* b : backups) {
    if (auto ok = b->Restore(); !ok) {
      failed += "; не удалось восстановить " + PathText(b->path) + ": " + ok.error().message();
    }
  }
  if (failed.empty())
    return error;
  return Error(error.message() + failed, std::move(error));
}

// The release players were last told about: the exported sets.cfg, or the
// version stamped in the previous build.
std::optional<std::string> announcedVersion(const std::string& publicPath,
                                            const std::string& outputPath) {
  if (auto text = readConfigFile(PathFromText(publicPath)); text) {
    if (auto parsed = parseConfig(publicPath, *text, true); parsed) {
      return parsed->SelfUpdate.Version;
    }
  }
  if (auto v = ReadLauncherVersion(PathFromText(outputPath)); v)
    return *v;
  return std::nullopt;
}

}  // namespace

Result<Distribution> PrepareDistribution(Settings& settings) {
  const std::string output = settings.Resolve(settings.Launcher.Output);
  const std::string tmpl = settings.Resolve(settings.Launcher.Template);
  std::string icon;
  if (!TrimSpace(settings.Launcher.IconPNG).empty())
    icon = settings.Resolve(settings.Launcher.IconPNG);

  // The executable is built in memory and committed last: a failure while
  // saving or exporting leaves the previous launcher, admin.cfg and sets.cfg
  // as they were, so the recorded digest always matches the launcher on disk.
  auto signing = LoadSigningStore(settings);
  if (!signing)
    return Fail(signing.error());
  auto image = buildLauncherImage(PathFromText(tmpl), PathFromText(output),
                                  settings.Launcher.SettingsURLs, settings.Update.HTTPFallback,
                                  settings.SelfUpdate.Version, icon, signing->TrailerKeys());
  if (signing->key)
    signing->key->Wipe();
  if (!image)
    return Fail(image.error());

  Distribution result;
  const std::string publicPath = settings.Resolve(settings.Launcher.PublicSettingsPath);
  if (settings.SelfUpdate.URLs.empty()) {
    auto before = announcedVersion(publicPath, output);
    if (before && *before != settings.SelfUpdate.Version)
      result.warning = kUnannouncedReleaseWarning;
  }

  Settings next = settings;
  next.SelfUpdate.SHA256 = SHA256Hex(*image);
  next.SelfUpdate.Size = static_cast<std::int64_t>(image->size());

  const auto outputPath = PathFromText(output);
  if (auto ok = CreateDirectories(outputPath.parent_path()); !ok)
    return Fail(ok.error());
  std::filesystem::path staged;
  auto file = CreateTempFile(outputPath.parent_path(), ".build-", staged);
  if (!file)
    return Fail(file.error());
  ScopeGuard removeStaged([&] { (void)RemoveFile(staged); });
  if (auto ok = file->Write({reinterpret_cast<const std::uint8_t*>(image->data()), image->size()});
      !ok) {
    return Fail(ok.error());
  }
  if (auto ok = file->Flush(); !ok)
    return Fail(ok.error());
  if (auto ok = file->Close(); !ok)
    return Fail(ok.error());

  auto adminBackup = FileBackup::Take(PathFromText(settings.File), kModePrivate);
  if (!adminBackup)
    return Fail(adminBackup.error());
  auto publicBackup = FileBackup::Take(PathFromText(publicPath), kModePublic);
  if (!publicBackup)
    return Fail(publicBackup.error());
  auto signatureBackup = FileBackup::Take(signaturePath(PathFromText(publicPath)), kModePublic);
  if (!signatureBackup)
    return Fail(signatureBackup.error());

  if (auto ok = Save(next); !ok)
    return Fail(ok.error());
  if (auto ok = ExportSignedPublicConfig(next); !ok) {
    return Fail(withRollback(ok.error(), {&*adminBackup, &*publicBackup, &*signatureBackup}));
  }
  if (auto ok = AtomicReplace(staged, outputPath); !ok) {
    return Fail(withRollback(ok.error(), {&*adminBackup, &*publicBackup, &*signatureBackup}));
  }
  settings = std::move(next);
  return result;
}

Result<LauncherPreviewData> launcherPreviewData(const Settings& settings) {
  if (auto ok = settings.Validate(); !ok)
    return Fail(ok.error());
  auto text = MarshalConfig(settings, true);
  if (!text)
    return Fail(text.error());
  LauncherPreviewData out{std::move(*text), {}};
  if (TrimSpace(settings.Launcher.IconPNG).empty()) {
    out.icon = defaultLauncherICO();
  } else {
    auto ico = LauncherIconFromPNG(PathFromText(settings.Resolve(settings.Launcher.IconPNG)));
    if (!ico)
      return Fail(ico.error());
    out.icon = std::move(*ico);
  }
  return out;
}

Result<LauncherPreview> PrepareLauncherPreview(const Settings& settings,
                                               const std::filesystem::path& base) {
  auto data = launcherPreviewData(settings);
  if (!data)
    return Fail(data.error());
  if (auto ok = CreateDirectories(base); !ok)
    return Fail(ok.error());
  LauncherPreview preview;
  for (int attempt = 0;; ++attempt) {
    preview.Directory = base / PathFromText(std::string(kPreviewPrefix) + RandomSuffix());
    if (CreateDirectoryW(Win32Path(preview.Directory).c_str(), nullptr))
      break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 15) {
      return Fail(LastSystemError(PathText(preview.Directory)));
    }
  }
  preview.Settings = preview.Directory / PathFromText(kPreviewSettingsName);
  preview.Icon = preview.Directory / PathFromText(kPreviewIconName);
  auto ok = atomicWrite(preview.Settings, data->settingsText, kModePrivate, AtomicReplace);
  if (ok)
    ok = atomicWrite(preview.Icon, data->icon, kModePrivate, AtomicReplace);
  if (!ok) {
    // The folder was made just now, but it is removed as any preview folder
    // is: a link found in it is removed, never followed.
    (void)RemoveTreeNoFollow(preview.Directory);
    return Fail(ok.error());
  }
  return preview;
}

Result<Settings> parseLauncherPreview(const std::filesystem::path& path, std::string_view text) {
  auto parsed = parseConfig(PathText(path), text, true);
  if (!parsed)
    return Fail(parsed.error());
  const auto dir = path.parent_path();
  parsed->Remote = true;
  parsed->File = PathText(dir / PathFromText(kPreferencesFileName));
  parsed->Update.CacheDirectory = PathText(dir / PathFromText(kArchivesFolderName));
  parsed->Update.AutoCheck = false;
  return parsed;
}

Result<Settings> LoadLauncherPreview(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec)
    return Failf("предпросмотр: %s", ec.message());
  auto text = readConfigFile(abs);
  if (!text)
    return Failf("предпросмотр: %w", text.error());
  return parseLauncherPreview(abs, *text);
}

Result<LauncherPreviewSource> LoadLauncherPreviewSource(const std::filesystem::path& adminPath,
                                                        const std::filesystem::path& previewDir) {
  auto admin = LoadSettings(PathText(adminPath));
  if (!admin)
    return Fail(admin.error());
  auto data = launcherPreviewData(*admin);
  if (!data)
    return Fail(data.error());
  std::error_code ec;
  auto dir = std::filesystem::absolute(previewDir, ec);
  if (ec)
    return Failf("%s: %s", PathText(previewDir), ec.message());
  auto parsed = parseLauncherPreview(dir / PathFromText(kPreviewSettingsName), data->settingsText);
  if (!parsed)
    return Fail(parsed.error());
  return LauncherPreviewSource{std::move(*parsed), std::move(data->icon), {}};
}

Result<LauncherPreviewSource> LoadLauncherPreviewUpdate(const CancelToken& token,
                                                        const std::filesystem::path& adminPath,
                                                        const std::filesystem::path& previewDir) {
  if (auto c = token.Check(); !c)
    return Fail(c.error());
  auto source = LoadLauncherPreviewSource(adminPath, previewDir);
  if (!source)
    return Fail(Errorf("Не удалось перезагрузить admin.cfg: %w", source.error()));
  if (auto ok = LoadRemoteBackground(token, source->settings, previewDir); !ok) {
    source->warning = "Фон недоступен: " + ok.error().message();
  }
  if (auto c = token.Check(); !c)
    return Fail(c.error());
  return source;
}

}  // namespace kestrune
