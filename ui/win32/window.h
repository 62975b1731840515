// The window on Win32: the start-up, the window procedure, the message loop
// and the host that carries out what the state machine (ui/app.h) asks of
// the window.
#pragma once

#include <string>

namespace kestrune::ui {

// The window class of the main window; test tools find the window by it.
inline constexpr const wchar_t* kMainWindowClass = L"TorvalemphiraWindow";

// Which program the window is.
enum class WindowMode {
  kPlayer,  // the player's launcher
  kAdmin,   // the administrator console (or, with --preview-config, its preview)
};

// The whole life of the window: returns the process exit code when the
// message loop ends. `version` is the launcher's own stamped version, shown
// in the footer.
int Run(WindowMode mode, const std::string& version = "");

}  // namespace kestrune::ui
