// The launcher window on Win32: the start operation, the window procedure,
// the message loop and the host that carries out what the state machine
// (ui/app.h) asks of the window.
#pragma once

#include <string>

namespace kestrune::ui {

// The window class of the main window; test tools find the window by it.
inline constexpr const wchar_t* kMainWindowClass = L"TorvalemphiraWindow";

// The whole life of the window: returns the process exit code when the
// message loop ends. `admin` selects the administrator console, which this
// build does not carry yet (it returns at once with exit code 1).
// `version` is the launcher's own stamped version, shown in the footer.
int Run(bool admin, const std::string& version = "");

}  // namespace kestrune::ui
