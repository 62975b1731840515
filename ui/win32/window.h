// The launcher window on Win32: the start operation, the window procedure,
// the message loop and the host that carries out what the state machine
// (ui/app.h) asks of the window.
#pragma once

namespace kestrune::ui {

// The window class of the main window; test tools find the window by it.
inline constexpr const wchar_t* kMainWindowClass = L"TorvalemphiraWindow";

// The whole life of the window: returns the process exit code when the
// message loop ends. `admin` selects the administrator console, which this
// build does not carry yet (it returns at once with exit code 1).
int Run(bool admin);

}  // namespace kestrune::ui
