// The program's own background work for the window: where the settings
// addresses come from, how the settings are loaded, the update run and the
// link check.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "ui/app.h"

namespace kestrune::ui {

// The environment variable that names the settings addresses (";"-separated)
// for an unbuilt template, whose executable carries no addresses of its own:
// test runs and the demo. A built launcher always uses its own.
inline constexpr const wchar_t* kSettingsURLVariable = L"KESTRUNE_SETTINGS_URL";

// The settings addresses and profile folder of the launcher at `executable`.
Result<Bootstrap> ReadBootstrap(const std::string& executable);

// Loads the public settings from the first address that answers with a
// valid file; the client folder is the executable's folder.
Result<LoadedConfig> LoadSettingsFromURLs(const CancelToken& token, const Bootstrap& from);

// The Windows display language as one of the six codes.
std::string WindowsLanguage();

// The release decision of the launcher stamped `runningVersion`: needed when
// the settings announce another release; a recorded failure of that release
// (cleared first when forced) holds it back.
ReleaseCheck CheckRelease(const Settings& settings,
                          const Bootstrap& from,
                          std::string_view runningVersion,
                          bool forced);

Services DefaultServices(const std::string& runningVersion);

// The full path of Notepad in the system folder. Programs the window starts
// are named by full path, never by bare name, so that a file of the same
// name in the current or the executable's folder is never run instead.
Result<std::string> NotepadPath();

}  // namespace kestrune::ui
