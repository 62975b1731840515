// A minimal player launcher build: it links the version slot and the build
// record exactly as the player launcher does, and prints the version it
// reads from its own image. Tests stamp copies of it and run them, until the
// launcher window exists to take its place.
#include <cstdio>

#include "core/launcher/version_slot.h"

int wmain() {
  std::printf("%s\n", kestrune::RunningLauncherVersion().c_str());
  return 0;
}
