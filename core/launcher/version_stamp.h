// The release version inside a player launcher executable.
//
// Every player launcher build carries one fixed-size slot in its read-only
// data (".rdata") that holds its version, and a build record naming the
// program it was built as. The administrator's builder writes the version
// into the slot of a template in place (the file keeps its size and layout);
// the self-update reads it back from a downloaded executable; the running
// launcher reads its own slot (version_slot.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/platform/pe.h"

namespace kestrune {

// Slot layout (110 bytes): start marker, version (1 to 64 bytes), end text,
// spaces up to offset 89, end marker.
inline constexpr std::size_t kVersionSlotSize = 110;
inline constexpr std::size_t kMaxVersionLength = 64;
inline constexpr std::string_view kSlotStart{"\0RH_RELEASE:", 12};
inline constexpr std::string_view kSlotVersionEnd{":END_RELEASE\0", 13};
inline constexpr std::string_view kSlotEnd{"\0RH_VERSION_SLOT_END\0", 21};
inline constexpr std::size_t kSlotEndOffset = kVersionSlotSize - kSlotEnd.size();  // 89

// The program path that the build record of a player launcher names.
inline constexpr std::string_view kLauncherProgramPath = "torvalemphira/cmd/launcher";

// The build record: a section of its own holding a magic, the length of the
// program path (16-bit little-endian) and the path. The section keeps it
// apart from constants of the reading code, which live in ".rdata".
inline constexpr std::string_view kBuildRecordSection = ".kbuild";
inline constexpr std::string_view kBuildRecordMagic{"\xffKestrune build\x01", 16};

inline constexpr const char* kVersionText =
    "launcher_version: от 1 до 64 символов A–Z, a–z, 0–9, точки, дефисы и подчёркивания";
inline constexpr const char* kNotLauncherText = "ожидается шаблон игрового лаунчера";

constexpr bool validLauncherVersion(std::string_view v) {
  if (v.empty() || v.size() > kMaxVersionLength)
    return false;
  for (char c : v) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

// The slot for a valid version; usable at compile time for the build's own
// initial slot.
constexpr std::array<char, kVersionSlotSize> makeVersionSlot(std::string_view version) {
  std::array<char, kVersionSlotSize> slot{};
  for (char& c : slot)
    c = ' ';
  std::size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) {
      if (at < kVersionSlotSize)
        slot[at++] = c;
    }
  };
  put(kSlotStart);
  put(version);
  put(kSlotVersionEnd);
  for (std::size_t i = 0; i < kSlotEnd.size(); ++i)
    slot[kSlotEndOffset + i] = kSlotEnd[i];
  return slot;
}

inline constexpr std::size_t kLauncherBuildRecordSize =
    kBuildRecordMagic.size() + 2 + kLauncherProgramPath.size();

// The build record of a player launcher.
constexpr std::array<char, kLauncherBuildRecordSize> makeLauncherBuildRecord() {
  std::array<char, kLauncherBuildRecordSize> r{};
  std::size_t at = 0;
  for (char c : kBuildRecordMagic)
    r[at++] = c;
  r[at++] = static_cast<char>(kLauncherProgramPath.size() & 0xff);
  r[at++] = static_cast<char>(kLauncherProgramPath.size() >> 8);
  for (char c : kLauncherProgramPath)
    r[at++] = c;
  return r;
}

// The version held in a slot text, or empty when the text is no valid slot.
std::string versionFromStamp(std::string_view slot);

// The 110-byte slot for a version.
std::string launcherVersionSlot(std::string_view version);

// The program path named by the build record of an executable.
Result<std::string> readBuildRecord(ReaderAt& in);

// Writes `version` into the one slot of an executable image in memory. On
// failure the image is unchanged.
Status stampLauncherVersion(std::string& image, std::string_view version);

// The version of an executable, in a file or in memory.
Result<std::string> readLauncherVersion(ReaderAt& in);

// The version of an executable file.
Result<std::string> ReadLauncherVersion(const std::filesystem::path& path);

}  // namespace kestrune
