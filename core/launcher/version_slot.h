// The version slot and build record of a player launcher build.
//
// Linking this unit is what makes an executable a player launcher: the
// slot constant lands in ".rdata" and the build record in its own section.
// Only the launcher references it (through RunningLauncherVersion), so other
// programs built from the same library carry neither.
#pragma once

#include <string>

namespace kestrune {

// The version in the running program's own slot, read from its image at run
// time, so a stamped executable reports the stamped version. Empty when the
// slot holds no valid version.
std::string RunningLauncherVersion();

}  // namespace kestrune
