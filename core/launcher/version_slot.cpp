#include "core/launcher/version_slot.h"

#include "core/launcher/version_stamp.h"

namespace kestrune {

// The slot, with the initial version "1", as one contiguous constant of the
// read-only data; the builder overwrites it in the file.
extern const std::array<char, kVersionSlotSize> kestruneVersionSlot;
[[gnu::used]] constexpr std::array<char, kVersionSlotSize> kestruneVersionSlot =
    makeVersionSlot("1");

// The build record, in a section of its own.
extern const std::array<char, kLauncherBuildRecordSize> kestruneBuildRecord;
[[gnu::used, gnu::section(".kbuild")]] constexpr std::array<char, kLauncherBuildRecordSize>
    kestruneBuildRecord = makeLauncherBuildRecord();

std::string RunningLauncherVersion() {
  // Hide the constant's known content from the optimiser: the bytes must be
  // read from the image, where stamping may have changed them.
  const char* slot = kestruneVersionSlot.data();
  asm volatile("" : "+r"(slot));
  // Keep the record referenced so that the section is always linked in.
  const char* record = kestruneBuildRecord.data();
  asm volatile("" : : "r"(record));
  return versionFromStamp(std::string_view(slot, kVersionSlotSize));
}

}  // namespace kestrune
