/*
 * Gives the window its service calls: reading the launcher's own addresses and profile folder,
 * loading the server settings, the Windows language, the Notepad path and whether a new launcher
 * release is due. ReadBootstrap builds the Bootstrap that LoadSettingsFromURLs, CheckRelease and
 * the release download all take. DefaultServices bundles these calls and the update run into the
 * Services the window uses, with the running version bound into the release check.
 */
#include "ui/services.h"

#include <windows.h>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/launcher/self_update.h"
#include "core/launcher/trailer.h"
#include "core/net/http_client.h"
#include "core/net/remote_settings.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/settings/config_reader.h"
#include "core/settings/urls.h"
#include "core/update/update_run.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

constexpr const char* kNoAddressesText =
    "Укажите URL sets.cfg в Admin и подготовьте Launcher.exe для игроков.";

}  // namespace

Result<Bootstrap> ReadBootstrap(const std::string& executable) {
  Bootstrap out;
  out.executable = executable;
  // The executable's own record is used when it reads; only the exact template message lets the
  // environment supply the addresses, and any other error fails.
  auto own = ReadLauncherBootstrap(PathFromText(executable));
  if (own) {
    out.urls = std::move(own->urls);
    out.httpFallback = own->httpFallback;
    out.keys = std::move(own->keys);
  } else if (own.error().message() != kTemplateBootstrapText) {
    // A damaged record is never replaced by addresses from elsewhere.
    return Fail(own.error());
  } else {
    // An unbuilt template (test runs and the demo) may be pointed at a
    // settings file through the environment.
    for (auto& url : SplitHosts(EnvironmentValue(Narrow(kSettingsURLVariable)))) {
      // One malformed address fails the whole bootstrap instead of being skipped.
      if (auto checked = HTTPURL(url); !checked)
        return Fail(checked.error());
      out.urls.push_back(url);
    }
    if (out.urls.empty())
      return Fail(Error(kNoAddressesText));
  }
  auto exe = AbsolutePath(PathFromText(executable));
  if (!exe)
    return Fail(exe.error());
  // The profile folder comes from the absolute executable path and the first address only.
  auto profile = LauncherProfile(*exe, out.urls.front());
  if (!profile)
    return Fail(profile.error());
  out.profile = PathText(*profile);
  return out;
}

Result<LoadedConfig> LoadSettingsFromURLs(const CancelToken& token, const Bootstrap& from) {
  // An empty list fails with the same guidance as the bootstrap, before any network work.
  if (from.urls.empty())
    return Fail(Error(kNoAddressesText));
  // The server's settings with the player's saved preferences (language,
  // folder, threads) laid over them and the background picture fetched into
  // the profile folder.
  // The loader keeps its last good copy there.
  (void)CreateDirectories(PathFromText(from.profile));
  auto loaded =
      LoadLauncherSettingsFromURLs(token, from.urls, PathFromText(from.executable),
                                   PathFromText(from.profile), from.httpFallback, from.keys);
  if (!loaded)
    return Fail(loaded.error());
  LoadedConfig out;
  out.settings = std::move(loaded->settings);
  out.warnings = std::move(loaded->warnings);
  return out;
}

std::string WindowsLanguage() {
  using getLanguage = LANGID(WINAPI*)();
  // The function is looked up by name at run time; a missing module or entry falls back to the
  // fixed id 0x0409 before it is mapped to a language code.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto fn = kernel ? reinterpret_cast<getLanguage>(reinterpret_cast<void*>(
                         GetProcAddress(kernel, "GetUserDefaultUILanguage")))
                   : nullptr;
  return LanguageOfLangId(fn ? fn() : 0x0409);
}

Result<std::string> NotepadPath() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  // 0 means failure, and MAX_PATH or more means the buffer was too small, since on success the
  // count excludes the terminating null.
  if (n == 0 || n >= MAX_PATH)
    return Fail(LastSystemError("GetSystemDirectory"));
  return PathText(std::filesystem::path(std::wstring_view(folder, n)) / L"notepad.exe");
}

ReleaseCheck CheckRelease(const Settings& settings,
                          const Bootstrap& from,
                          std::string_view runningVersion,
                          bool forced) {
  ReleaseCheck out;
  out.needed = NeedsLauncherUpdate(settings, runningVersion);
  // When no release is needed, no failure record is read or cleared.
  if (!out.needed)
    return out;
  std::filesystem::path profile = PathFromText(from.profile);
  // A forced check clears the recorded failure and reports none; otherwise a failure recorded for
  // the announced SHA256 is returned to hold the release back.
  if (forced)
    ClearLauncherUpdateFailure(profile);
  else
    out.failure = LauncherUpdateFailure(profile, settings.SelfUpdate.SHA256);
  return out;
}

Services DefaultServices(const std::string& runningVersion) {
  Services out;
  out.loadSettings = LoadSettingsFromURLs;
  out.update = [](const CancelToken& token, const Settings& settings, bool full,
                  Reporter& reporter) { return Update(token, settings, full, reporter); };
  out.resolveLink = ResolveLink;
  out.windowsLanguage = WindowsLanguage;
  // runningVersion is captured by value, so the release check keeps its own copy of the version.
  out.checkRelease = [runningVersion](const Settings& settings, const Bootstrap& from,
                                      bool forced) {
    return CheckRelease(settings, from, runningVersion, forced);
  };
  out.downloadRelease = [](const CancelToken& token, const Settings& settings,
                           const Bootstrap& from, Reporter& reporter) {
    return PrepareLauncherReplacement(token, settings, PathFromText(from.executable),
                                      PathFromText(from.profile), reporter);
  };
  out.startReplacement = StartLauncherReplacement;
  return out;
}

}  // namespace kestrune::ui
