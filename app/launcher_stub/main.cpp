// The launcher template: the executable the administrator's builder turns
// into the player's Kestrune.exe. It links the version slot, the build
// record, the trailer reader (whose magics the builder looks for) and gets
// the icon section after linking. Until the window exists it runs headless:
//
//   Launcher.template.exe              prints the version in its own slot
//   Launcher.template.exe --headless   reads its own trailer, loads the
//                                      settings as the window will, prints
//                                      what it found; exit 1 on failure
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/utf.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_slot.h"
#include "core/net/remote_settings.h"
#include "core/platform/files.h"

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

// The start-up of the player launcher without a window: the bootstrap from
// the trailer, the profile, and the settings load with its warning.
int headless() {
  const auto exe = ExecutablePath();
  line("version=" + RunningLauncherVersion());
  auto bootstrap = ReadLauncherBootstrap(exe);
  if (!bootstrap)
    return fail(bootstrap.error().message());
  for (const auto& url : bootstrap->urls)
    line("settings_url=" + url);
  line(std::string("http_fallback=") + (bootstrap->httpFallback ? "true" : "false"));
  auto profile = LauncherProfile(exe, bootstrap->urls.front());
  if (!profile)
    return fail(profile.error().message());
  line("profile=" + PathText(*profile));
  CancelToken token;
  auto loaded =
      LoadLauncherSettingsFromURLs(token, bootstrap->urls, exe, *profile, bootstrap->httpFallback);
  if (!loaded)
    return fail(loaded.error().message());
  if (!loaded->warning.empty())
    line("warning=" + loaded->warning);
  const Settings& s = loaded->settings;
  line("title=" + s.Title);
  line("launcher_version=" + s.SelfUpdate.Version);
  line("language=" + s.Language);
  line("client_directory=" + s.Resolve(s.Client.Directory));
  line("cache_directory=" + s.Update.CacheDirectory);
  line("background=" + s.Theme.BackgroundImage);
  return 0;
}

}  // namespace
}  // namespace kestrune

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring_view(argv[1]) == L"--headless")
    return kestrune::headless();
  std::printf("%s\n", kestrune::RunningLauncherVersion().c_str());
  return 0;
}
