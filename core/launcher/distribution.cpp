/*
 * Builds and publishes the launcher executable and prepares launcher previews. PrepareDistribution
 * builds the image in memory and backs up admin.cfg, the public sets.cfg and its signature, then
 * writes a journal. It stages the new executable beside the output, saves and exports the
 * settings, and swaps the stage into place. RecoverDistribution runs first on each build and
 * resolves a journal left by a kill, keeping a finished build or restoring the backups. The
 * preview functions turn admin settings into a preview settings text and icon, and read them back
 * with the preview's own files placed in the preview folder.
 */
#include "core/launcher/distribution.h"

#include <windows.h>

#include <nlohmann/json.hpp>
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
#include "core/platform/io.h"
#include "core/platform/process.h"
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
  // The permission used when Restore writes the bytes back.
  int mode = kModePrivate;

  static Result<FileBackup> Take(const std::filesystem::path& path, int mode) {
    FileBackup b{path, std::nullopt, mode};
    // The read is capped at four times the config limit. A missing file is recorded as no bytes,
    // while any other read error fails the backup, so no change starts without a complete undo.
    auto data = ReadFileBytes(path, 4 * static_cast<std::int64_t>(kMaxConfigBytes));
    if (data) {
      b.bytes = std::move(*data);
    } else if (!data.error().Is(Errc::kNotFound)) {
      return Fail(data.error());
    }
    return b;
  }

  Status Restore() const {
    // Restoring a file that had no bytes means removing whatever the build wrote at its path.
    if (bytes)
      return atomicWrite(path, *bytes, mode, AtomicReplace);
    return RemoveFile(path);
  }
};

// The release players were last told about: the exported sets.cfg, or the
// version stamped in the previous build.
std::optional<std::string> announcedVersion(const std::string& publicPath,
                                            const std::string& outputPath) {
  // The exported sets.cfg is used when it reads and parses. Otherwise the version stamped in the
  // launcher at the output path is used, and nothing when neither is available.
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

namespace {

constexpr const char* kJournalSuffix = ".build-journal";
constexpr const char* kStagePrefix = ".build-";
constexpr const char* kBrokenJournalText =
    "незавершённая подготовка EXE не читается (%s); удалите этот файл, проверьте admin.cfg и "
    "sets.cfg и подготовьте EXE заново";
constexpr const char* kRecoveryText = "не удалось завершить прерванную подготовку EXE: %w";
// The system's own text goes to the detailed log, not to the administrator.
constexpr const char* kOutputFolderText =
    "папку для готового EXE не удалось создать или в неё нельзя записать: %s";

std::string hexOf(std::string_view bytes) {
  return HexLower({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The inverse of hexOf. It takes lower-case digits only and an even length, so "0a" gives one byte
// of 10. Anything else gives nothing, which Decode treats as a broken journal.
std::optional<std::string> unhex(std::string_view hex) {
  if (hex.size() % 2)
    return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9')
        return c - '0';
      if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
      return -1;
    };
    int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// A distribution build in progress: written before the first change, so
// that the next start finishes what a kill interrupted (the new launcher is
// in place: only the stage is left to remove) or undoes it (admin.cfg and
// sets.cfg back as they were, the stage removed).
struct buildJournal {
  // A randomly named file beside the output that holds the new launcher until the swap.
  std::filesystem::path staged;
  std::filesystem::path output;
  std::string sha256;  // of the new launcher
  FileBackup admin;
  FileBackup published;
  FileBackup signature;  // sets.cfg's; no path in a journal of a build that kept none

  std::string Encode() const {
    nlohmann::json doc = {
        {"staged", PathText(staged)},    {"output", PathText(output)},         {"sha256", sha256},
        {"admin", PathText(admin.path)}, {"public", PathText(published.path)},
    };
    if (admin.bytes)
      doc["admin_before"] = hexOf(*admin.bytes);
    if (published.bytes)
      doc["public_before"] = hexOf(*published.bytes);
    // Signature entries are written only when that backup has a path; Decode insists on the same
    // pairing.
    if (!signature.path.empty()) {
      doc["signature"] = PathText(signature.path);
      if (signature.bytes)
        doc["signature_before"] = hexOf(*signature.bytes);
    }
    return doc.dump(1);
  }

  static Result<buildJournal> Decode(const std::filesystem::path& file, std::string_view text) {
    // Parsing without exceptions yields a discarded value for bad JSON. text_of then finds no key,
    // so bad JSON ends in the broken-journal error.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    auto text_of = [&](const char* key) -> std::optional<std::string> {
      if (!doc.is_object() || !doc.contains(key) || !doc[key].is_string())
        return std::nullopt;
      return doc[key].get<std::string>();
    };
    auto staged = text_of("staged"), output = text_of("output"), sha = text_of("sha256"),
         admin = text_of("admin"), pub = text_of("public");
    // The paths and the digest are required. The backup bytes are optional, because an absent key
    // means the file did not exist before the build.
    if (!staged || !output || !sha || !admin || !pub)
      return Failf(kBrokenJournalText, file);
    buildJournal j;
    j.staged = PathFromText(*staged);
    j.output = PathFromText(*output);
    j.sha256 = *sha;
    // Modes are not stored in the journal: admin.cfg is restored private, and the public files
    // public.
    j.admin = {PathFromText(*admin), std::nullopt, kModePrivate};
    j.published = {PathFromText(*pub), std::nullopt, kModePublic};
    if (auto sig = text_of("signature")) {
      j.signature = {PathFromText(*sig), std::nullopt, kModePublic};
    } else if (doc.contains("signature") || doc.contains("signature_before")) {
      return Failf(kBrokenJournalText, file);
    }
    for (auto [key, backup] :
         {std::pair{"admin_before", &j.admin}, std::pair{"public_before", &j.published},
          std::pair{"signature_before", &j.signature}}) {
      if (auto hex = text_of(key)) {
        auto bytes = unhex(*hex);
        if (!bytes)
          return Failf(kBrokenJournalText, file);
        backup->bytes = std::move(*bytes);
      } else if (doc.contains(key)) {
        return Failf(kBrokenJournalText, file);
      }
    }
    // The stage must be a build stage beside the output: a damaged
    // journal never makes recovery remove anything else.
    if (j.staged.parent_path() != j.output.parent_path() ||
        !PathText(j.staged.filename()).starts_with(kStagePrefix)) {
      return Failf(kBrokenJournalText, file);
    }
    return j;
  }
};

// The journal sits beside admin.cfg, named by appending the suffix to its full file name, as in
// admin.cfg.build-journal.
std::filesystem::path journalPath(const std::filesystem::path& adminPath) {
  std::filesystem::path p = adminPath;
  p += PathFromText(kJournalSuffix);
  return p;
}

// Test hook: KESTRUNE_BUILD_KILL_AT=POINT ends the process at that point of
// the build, as a kill there would (after-journal, after-stage, after-save,
// after-export, after-swap).
void killPoint(std::string_view point) {
  if (EnvironmentValue("KESTRUNE_BUILD_KILL_AT") != point)
    return;
  // TerminateProcess ends the process at once without running destructors, so the ScopeGuards do
  // not run, exactly as under a real kill.
  TerminateProcess(GetCurrentProcess(), 9);
}

}  // namespace

Status RecoverDistribution(const std::filesystem::path& adminPath) {
  const auto file = journalPath(adminPath);
  auto text = ReadFileBytes(file, 64 * static_cast<std::int64_t>(kMaxConfigBytes));
  if (!text) {
    // No journal means no interrupted build. Any other read failure stops the caller, since the
    // state of the files is then unknown.
    if (text.error().Is(Errc::kNotFound))
      return {};
    return Failf(kRecoveryText, text.error());
  }
  auto journal = buildJournal::Decode(file, *text);
  if (!journal)
    return Fail(journal.error());
  auto placed = SHA256File(CancelToken(), journal->output);
  // The output's digest decides the outcome. If it equals the recorded digest, the swap happened
  // and the saved configs already match it, so they are kept. Otherwise (no output, an unreadable
  // one, or the old launcher) all backups are restored.
  const bool finished = placed && *placed == journal->sha256;
  if (!finished) {
    if (auto s = journal->admin.Restore(); !s)
      return Failf(kRecoveryText, s.error());
    if (auto s = journal->published.Restore(); !s)
      return Failf(kRecoveryText, s.error());
    if (!journal->signature.path.empty()) {
      if (auto s = journal->signature.Restore(); !s)
        return Failf(kRecoveryText, s.error());
    }
  }
  // Stage and journal are removed only after every restore succeeded; if one fails, the journal
  // stays and the next start tries again.
  if (auto s = RemoveFile(journal->staged); !s)
    return Failf(kRecoveryText, s.error());
  if (auto s = RemoveFile(file); !s)
    return Failf(kRecoveryText, s.error());
  return {};
}

Result<Distribution> PrepareDistribution(Settings& settings) {
  // A journal left by an earlier kill is resolved before anything is read, so this build starts
  // from consistent files.
  if (auto s = RecoverDistribution(PathFromText(settings.File)); !s)
    return Fail(s.error());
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
  // The key is wiped right after buildLauncherImage, whether the image was built or not.
  if (signing->key)
    signing->key->Wipe();
  if (!image)
    return Fail(image.error());

  Distribution result;
  const std::string publicPath = settings.Resolve(settings.Launcher.PublicSettingsPath);
  // Only when no self-update URLs are set does a version differing from the announced one give the
  // warning. For example, exported 1.2 with settings at 1.3 warns; no announcement at all does
  // not.
  if (settings.SelfUpdate.URLs.empty()) {
    auto before = announcedVersion(publicPath, output);
    if (before && *before != settings.SelfUpdate.Version)
      result.warning = kUnannouncedReleaseWarning;
  }
  if (!icon.empty()) {
    // A second warning is joined to the first with "; " so both reach the caller.
    if (auto blurry = LauncherIconWarning(PathFromText(icon)); !blurry.empty())
      result.warning += (result.warning.empty() ? "" : "; ") + blurry;
  }

  // Changes go into a copy; the caller's settings are replaced only after the swap succeeds.
  Settings next = settings;
  // Digest and size are taken from the in-memory image, which is the exact content staged and then
  // swapped in.
  next.SelfUpdate.SHA256 = SHA256Hex(*image);
  next.SelfUpdate.Size = static_cast<std::int64_t>(image->size());

  const auto outputPath = PathFromText(output);
  // The output folder must exist before the stage is created in it.
  if (auto ok = CreateDirectories(outputPath.parent_path()); !ok)
    return Fail(Error(Format(kOutputFolderText, outputPath.parent_path()), ok.error()));

  // All three backups are taken before the journal is written, since the journal carries their
  // bytes.
  auto adminBackup = FileBackup::Take(PathFromText(settings.File), kModePrivate);
  if (!adminBackup)
    return Fail(adminBackup.error());
  auto publicBackup = FileBackup::Take(PathFromText(publicPath), kModePublic);
  if (!publicBackup)
    return Fail(publicBackup.error());
  auto signatureBackup = FileBackup::Take(signaturePath(PathFromText(publicPath)), kModePublic);
  if (!signatureBackup)
    return Fail(signatureBackup.error());

  // The journal comes first: from here on, a kill at any point is finished
  // or undone by the next start (RecoverDistribution).
  buildJournal journal{
      outputPath.parent_path() / PathFromText(std::string(kStagePrefix) + RandomSuffix()),
      outputPath,
      next.SelfUpdate.SHA256,
      *adminBackup,
      *publicBackup,
      *signatureBackup};
  const auto journalFile = journalPath(PathFromText(settings.File));
  // Written atomically, so a kill leaves either no journal or a whole one that Decode can read.
  if (auto ok = atomicWrite(journalFile, journal.Encode(), kModePrivate, AtomicReplace); !ok)
    return Fail(ok.error());
  killPoint("after-journal");
  // The stage and then the journal go on every exit (after the swap the
  // stage is gone already), except that a journal whose undo failed stays
  // for the next start to try again.
  ScopeGuard removeJournal([&] { (void)RemoveFile(journalFile); });
  // Declared after removeJournal, so it runs first on exit: the stage goes before the journal that
  // names it.
  ScopeGuard removeStage([&] { (void)RemoveFile(journal.staged); });
  // Restores the listed backups and returns the original error with any restore failures appended.
  // When a restore fails, the journal is kept for RecoverDistribution, while the stage is still
  // removed.
  auto undo = [&](Error error, std::initializer_list<const FileBackup*> backups) {
    std::string failed;
    for (const FileBackup* b : backups) {
      if (auto ok = b->Restore(); !ok)
        failed += "; не удалось восстановить " + PathText(b->path) + ": " + ok.error().message();
    }
    if (failed.empty())
      return error;
    removeJournal.Dismiss();
    return Error(error.message() + failed, std::move(error));
  };

  // The stage is written, flushed and closed in full before any config changes, so a failure here
  // leaves every config as it was.
  auto file = CreateNewFile(journal.staged);
  if (!file)
    return Fail(file.error());
  if (auto ok = file->Write({reinterpret_cast<const std::uint8_t*>(image->data()), image->size()});
      !ok) {
    return Fail(ok.error());
  }
  if (auto ok = file->Flush(); !ok)
    return Fail(ok.error());
  if (auto ok = file->Close(); !ok)
    return Fail(ok.error());
  killPoint("after-stage");

  // Save touches only admin.cfg, so only its backup is restored. From the export on, sets.cfg and
  // its signature may have changed too.
  if (auto ok = Save(next); !ok)
    return Fail(undo(ok.error(), {&*adminBackup}));
  killPoint("after-save");
  if (auto ok = ExportSignedPublicConfig(next); !ok)
    return Fail(undo(ok.error(), {&*adminBackup, &*publicBackup, &*signatureBackup}));
  killPoint("after-export");
  // The swap is the commit point: once it succeeds, the output's digest equals the journal's,
  // which is what RecoverDistribution checks.
  if (auto ok = AtomicReplace(journal.staged, outputPath); !ok)
    return Fail(undo(ok.error(), {&*adminBackup, &*publicBackup, &*signatureBackup}));
  killPoint("after-swap");
  // On return the guard removes the journal; the stage was moved into place by the swap.
  settings = std::move(next);
  return result;
}

Result<LauncherPreviewData> launcherPreviewData(const Settings& settings) {
  // Settings that fail Validate give no preview data.
  if (auto ok = settings.Validate(); !ok)
    return Fail(ok.error());
  auto text = MarshalConfig(settings, true);
  if (!text)
    return Fail(text.error());
  LauncherPreviewData out{std::move(*text), {}};
  if (TrimSpace(settings.Launcher.IconPNG).empty()) {
    // With no PNG set, the built-in icon is used.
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
  // Up to 16 random names are tried. CreateDirectoryW fails on an existing name, so the folder
  // used is always newly made, and only a name collision retries.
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
  // The icon is written only if the settings text was.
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
  // The preview is marked remote, and its preferences file and archive cache are placed in the
  // folder of the preview settings file. Automatic checks are off.
  parsed->Remote = true;
  parsed->File = PathText(dir / PathFromText(kPreferencesFileName));
  parsed->Update.CacheDirectory = PathText(dir / PathFromText(kArchivesFolderName));
  parsed->Update.AutoCheck = false;
  return parsed;
}

Result<Settings> LoadLauncherPreview(const std::filesystem::path& path) {
  std::error_code ec;
  // Made absolute so parent_path gives a real folder even for a bare file name such as "p.cfg".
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
  // The text is parsed as if it were the settings file in the preview folder, without writing it,
  // so the derived paths point there.
  auto parsed = parseLauncherPreview(dir / PathFromText(kPreviewSettingsName), data->settingsText);
  if (!parsed)
    return Fail(parsed.error());
  return LauncherPreviewSource{std::move(*parsed), std::move(data->icon), {}};
}

Result<LauncherPreviewSource> LoadLauncherPreviewUpdate(const CancelToken& token,
                                                        const std::filesystem::path& adminPath,
                                                        const std::filesystem::path& previewDir) {
  // Cancellation is checked before and after the slower loads. A background that fails to load
  // only adds a warning.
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
