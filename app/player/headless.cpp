// The player launcher's starts without a window, for administrators' scripts
// and the end-to-end tests:
//
//   Kestrune.exe --version    prints the release version stamped into it
//   Kestrune.exe --headless   reads its own trailer, loads the settings as the
//                             window does, prints what it found; exit 1 on
//                             failure
//   Kestrune.exe --self-update [--force]
//                             loads the settings and, when they announce
//                             another release, downloads, checks and stages it
//                             and starts the helper that replaces this
//                             executable; --force retries a release whose
//                             replacement failed before
//
// Output goes to the standard handles the caller gave (a pipe or a file);
// the program is a window program and opens no console of its own.
#include "app/player/headless.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/utf.h"
#include "core/launcher/self_update.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_slot.h"
#include "core/net/remote_settings.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/update/progress.h"

namespace kestrune {
namespace {

void line(std::string_view text) {
  std::string out(text);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int fail(std::string_view text) {
  std::string out = "error: " + std::string(text) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  return 1;
}

// What an interrupted replacement left beside this executable goes first.
void removeLeftovers(const std::filesystem::path& exe) {
  if (int n = RemoveLauncherUpdateLeftovers(exe.parent_path(), LauncherRecordFolder(exe)); n > 0)
    line("removed_leftovers=" + std::to_string(n));
}

// The settings as the window loads them, with the bootstrap and profile
// printed on the way.
struct Loaded {
  std::filesystem::path profile;
  Settings settings;
};
Result<Loaded> load(const std::filesystem::path& exe) {
  auto bootstrap = ReadLauncherBootstrap(exe);
  if (!bootstrap)
    return Fail(bootstrap.error());
  for (const auto& url : bootstrap->urls)
    line("settings_url=" + url);
  line(std::string("http_fallback=") + (bootstrap->httpFallback ? "true" : "false"));
  for (const auto& key : bootstrap->keys)
    line("public_key=" + key.Base64());
  auto profile = LauncherProfile(exe, bootstrap->urls.front());
  if (!profile)
    return Fail(profile.error());
  line("profile=" + PathText(*profile));
  CancelToken token;
  auto loaded = LoadLauncherSettingsFromURLs(token, bootstrap->urls, exe, *profile,
                                             bootstrap->httpFallback, bootstrap->keys);
  if (!loaded)
    return Fail(loaded.error());
  for (const auto& warning : loaded->warnings)
    line("warning=" + warning);
  return Loaded{*profile, std::move(loaded->settings)};
}

// The start-up of the player launcher without a window: the bootstrap from
// the trailer, the profile, and the settings load with its warning.
int headless() {
  const auto exe = ExecutablePath();
  removeLeftovers(exe);
  line("version=" + RunningLauncherVersion());
  auto loaded = load(exe);
  if (!loaded)
    return fail(loaded.error().message());
  const Settings& s = loaded->settings;
  line("title=" + s.Title);
  line("launcher_version=" + s.SelfUpdate.Version);
  line("language=" + s.Language);
  line("client_directory=" + s.Resolve(s.Client.Directory));
  line("cache_directory=" + s.Update.CacheDirectory);
  line("background=" + s.Theme.BackgroundImage);
  return 0;
}

// The player's warning for a release that was not installed, then why.
int selfUpdateFailed(const Settings& s, std::string_view detail) {
  line("launcher_update=failed");
  line("warning=" + LauncherUpdateWarning(s.SelfUpdate.Version));
  return fail(detail);
}

// The window's launcher self-update without the window: decide, respect a
// recorded failure unless forced, prepare, start the helper and end.
int selfUpdate(bool forced) {
  const auto exe = ExecutablePath();
  removeLeftovers(exe);
  const std::string running = RunningLauncherVersion();
  line("version=" + running);
  auto loaded = load(exe);
  if (!loaded)
    return fail(loaded.error().message());
  const Settings& s = loaded->settings;
  line("launcher_version=" + s.SelfUpdate.Version);
  if (!NeedsLauncherUpdate(s, running)) {
    line("launcher_update=none");
    return 0;
  }
  if (forced) {
    ClearLauncherUpdateFailure(loaded->profile);
  } else if (auto failure = LauncherUpdateFailure(loaded->profile, s.SelfUpdate.SHA256)) {
    return selfUpdateFailed(s, *failure);
  }
  Reporter reporter;
  CancelToken token;
  auto plan = PrepareLauncherReplacement(token, s, exe, loaded->profile, reporter);
  if (!plan)
    return selfUpdateFailed(s, plan.error().message());
  if (auto ok = StartLauncherReplacement(*plan); !ok) {
    plan->Cleanup();
    return selfUpdateFailed(s, ok.error().message());
  }
  line("launcher_update=started");
  line("stage=" + plan->Stage);
  return 0;
}

// For the end-to-end tests of the self-update: a start without arguments
// appends its version to the file KESTRUNE_LAUNCHER_STARTED names and ends,
// so a test sees which launcher a helper started without a window staying
// open. Off (false) unless the variable is set.
bool markStarted(const std::string& version) {
  const std::string path = EnvironmentValue("KESTRUNE_LAUNCHER_STARTED");
  if (path.empty())
    return false;
  const auto exe = ExecutablePath();
  (void)RemoveLauncherUpdateLeftovers(exe.parent_path(), LauncherRecordFolder(exe));
  const std::filesystem::path marker = PathFromText(path);
  std::string text;
  if (auto before = ReadFileBytes(marker, 65536))
    text = *before;
  text += version + "\n";
  (void)atomicWrite(marker, text, kModePrivate, AtomicReplace);
  line(version);
  return true;
}

}  // namespace

std::optional<int> RunWithoutWindow(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[1] == "--version") {
    line(RunningLauncherVersion());
    return 0;
  }
  if (args.size() == 2 && args[1] == "--headless")
    return headless();
  if (args.size() >= 2 && args.size() <= 3 && args[1] == "--self-update" &&
      (args.size() == 2 || args[2] == "--force"))
    return selfUpdate(args.size() == 3);
  if (args.size() == 1 && markStarted(RunningLauncherVersion()))
    return 0;
  return std::nullopt;
}

}  // namespace kestrune
