// Kestrune.exe, the player's launcher, and the template the administrator's
// builder turns into it (Launcher.template.exe is the same file): the window
// in player mode. It links the version slot, the build record and the trailer
// reader, and gets the icon section after linking, so that the builder can
// write the settings addresses, the release version and the server's icon
// into a copy.
//
// Its resources are the icon section's alone, so it carries no manifest:
// the window asks for per-monitor DPI awareness itself when it starts.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/player/headless.h"
#include "core/base/utf.h"
#include "core/launcher/self_update.h"
#include "core/launcher/version_slot.h"
#include "core/platform/files.h"
#include "core/platform/scoped.h"
#include "ui/services.h"
#include "ui/win32/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int argc = 0;
  if (kestrune::ScopedLocalMemory<wchar_t**> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
      argv) {
    for (int i = 0; i < argc; ++i)
      args.push_back(kestrune::Narrow(argv.get()[i]));
  }
  // A copy of the launcher started as the self-update helper swaps the
  // executable and ends before any window exists.
  if (kestrune::RunLauncherUpdateHelper(args))
    return 0;
  if (auto code = kestrune::RunWithoutWindow(args))
    return *code;
  // What an interrupted replacement left beside the executable goes first,
  // except a backup the player was told about.
  {
    const auto exe = kestrune::ExecutablePath();
    auto from = kestrune::ui::ReadBootstrap(kestrune::PathText(exe));
    (void)kestrune::RemoveLauncherUpdateLeftovers(
        exe.parent_path(), from ? kestrune::PathFromText(from->profile) : std::filesystem::path());
  }
  // Reading the version slot keeps it and the build record in the image; the
  // window shows the version in its footer.
  return kestrune::ui::Run(kestrune::ui::WindowMode::kPlayer, kestrune::RunningLauncherVersion());
}
