// Kestrune.exe, the player's launcher: the window in player mode. Linking the
// version slot makes this executable a stampable launcher build.
#include <windows.h>

#include "core/launcher/version_slot.h"
#include "ui/win32/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Reading the version slot keeps it and the build record in the image; the
  // window shows the version in its footer.
  return kestrune::ui::Run(false, kestrune::RunningLauncherVersion());
}
