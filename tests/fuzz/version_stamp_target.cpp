/*
 * Round trip of the version slot: a stamp that reads as a non-empty version must give a slot of
 * the fixed size, and that slot must read back as the same version.
 */
#include "core/launcher/version_stamp.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string VersionStamp(std::string_view input) {
  std::string version = versionFromStamp(input);
  if (version.empty())
    return {};
  std::string slot = launcherVersionSlot(version);
  if (slot.size() != kVersionSlotSize)
    return "a slot is not " + std::to_string(kVersionSlotSize) + " bytes";
  if (versionFromStamp(slot) != version)
    return "the slot of a version reads as another version";
  return {};
}

}  // namespace kestrune::fuzz
