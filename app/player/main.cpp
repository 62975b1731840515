// Kestrune.exe, the player's launcher: the window in player mode. Linking the
// version slot makes this executable a stampable launcher build.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/base/utf.h"
#include "core/launcher/self_update.h"
#include "core/launcher/version_slot.h"
#include "ui/win32/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A copy of the launcher started as the self-update helper swaps the
  // executable and ends before any window exists.
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
      args.push_back(kestrune::Narrow(argv[i]));
    LocalFree(argv);
    if (kestrune::RunLauncherUpdateHelper(args))
      return 0;
  }
  // Reading the version slot keeps it and the build record in the image; the
  // window shows the version in its footer.
  return kestrune::ui::Run(false, kestrune::RunningLauncherVersion());
}
