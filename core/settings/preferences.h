// The player's own choices in player mode: six settings stored per settings
// source in preferences.cfg (the record's File) and laid over the server's
// settings whenever those are loaded.
#pragma once

#include <string>

#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

inline constexpr const char* kPreferencesFileName = "preferences.cfg";

// Lays the stored preferences over the record. A missing file changes
// nothing; a preference absent from an existing file takes its default, not
// the server's value. On any error the record is left as it was.
Status loadPreferences(Settings& s);

// Writes the six preferences of the record to its File.
Status savePreferences(const Settings& s);

// The text savePreferences writes: six "key=value" lines ended by LF.
Result<std::string> renderPreferences(const Settings& s);

}  // namespace kestrune
