// Kestrune.exe, the player's launcher: the window in player mode. Linking the
// version slot makes this executable a stampable launcher build.
#include <windows.h>

#include "core/launcher/version_slot.h"
#include "ui/win32/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Keeps the version slot and build record in the image; the window shows
  // the version in a later build of the footer.
  (void)kestrune::RunningLauncherVersion();
  return kestrune::ui::Run(false);
}
