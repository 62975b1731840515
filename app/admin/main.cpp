// KestruneAdmin.exe, the administrator console: the window in administrator
// mode. The console starts a second copy of itself for the preview of the
// player window (the "--preview-config" switches).
#include <windows.h>

#include "ui/win32/window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return kestrune::ui::Run(kestrune::ui::WindowMode::kAdmin);
}
