// The player's own choices in player mode: six settings stored per settings
// source in preferences.cfg (the record's File) and laid over the server's
// settings whenever those are loaded.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/settings/settings.h"

namespace kestrune {

inline constexpr const char* kPreferencesFileName = "preferences.cfg";

// The download speed limit is stored in whole MiB/s (1,048,576 bytes a
// second, the unit the options page names in every language) under this
// key, 0 for none. The line is
// written only when a limit is set, so a file without one stays readable by
// launchers that predate it.
inline constexpr const char* kDownloadLimitKey = "download_limit";
inline constexpr std::int64_t kBytesPerMiB = 1048576;
inline constexpr std::int64_t kMaxDownloadLimitMiB = 1000;

// Lays the stored preferences over the record. A missing file changes
// nothing; a preference absent from an existing file takes its default, not
// the server's value. On any error the record is left as it was.
Status loadPreferences(Settings& s);

// Writes the preferences of the record to its File.
Status savePreferences(const Settings& s);

// The text savePreferences writes: six "key=value" lines ended by LF, and
// the speed limit's line after them when a limit is set.
Result<std::string> renderPreferences(const Settings& s);

}  // namespace kestrune
