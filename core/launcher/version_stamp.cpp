/*
 * Finds, reads and rewrites the version slot in the ".rdata" sections of a PE image, after the
 * ".kbuild" build record has shown that the image is a player launcher. stampLauncherVersion
 * accepts only complete slots: start marker, valid version, end text, and the end marker at offset
 * 89. It needs exactly one such slot and overwrites its 110 bytes at their file offset.
 * readLauncherVersion is looser: it checks only the start marker and the version end text, and it
 * accepts several hits as long as they agree. Both scan every ".rdata" section, not just the
 * first.
 */
#include "core/launcher/version_stamp.h"

#include <optional>
#include <vector>

#include "core/base/format.h"

namespace kestrune {

namespace {

// Used when more than one complete slot turns up across all ".rdata" sections, so the stamp would
// have no single target.
constexpr const char* kAmbiguousSlotText = "неоднозначная запись версии EXE";
constexpr const char* kNoSlotText =
    "шаблон не поддерживает выбор launcher_version; используйте новый Launcher.template.exe";
constexpr const char* kAmbiguousVersionText = "неоднозначная версия EXE";
constexpr const char* kNoVersionText =
    "в EXE отсутствует версия; используйте новый Launcher.template.exe";

// Whether the executable carries the build record of a player launcher.
bool isPlayerLauncher(ReaderAt& in) {
  // Any failure to parse the image or find a well-formed record counts as "not a launcher", not as
  // an error.
  auto path = readBuildRecord(in);
  return path && *path == kLauncherProgramPath;
}

// The pointers point into pe.Sections, so they are valid only while `pe` is alive.
std::vector<const PESection*> rdataSections(const PEFile& pe) {
  std::vector<const PESection*> out;
  for (const auto& s : pe.Sections) {
    if (s.Name == ".rdata")
      out.push_back(&s);
  }
  return out;
}

// The version that follows a start marker at `p`, when the end text starts 1
// to 64 bytes after the marker and the text between is a valid version.
std::optional<std::string> versionAfterMarker(std::string_view data, std::size_t p) {
  // The window covers at most 64 version bytes plus the 13-byte end text, and substr clamps it at
  // the end of the data. For example, "\0RH_RELEASE:1.2:END_RELEASE\0" gives end = 3 and the
  // version "1.2". An end text right after the marker (end == 0) means an empty version and is
  // rejected.
  std::size_t from = p + kSlotStart.size();
  std::string_view window = data.substr(from, kMaxVersionLength + kSlotVersionEnd.size());
  std::size_t end = window.find(kSlotVersionEnd);
  if (end == std::string_view::npos || end == 0)
    return std::nullopt;
  std::string_view version = window.substr(0, end);
  if (!validLauncherVersion(version))
    return std::nullopt;
  return std::string(version);
}

}  // namespace

// The end text may be anywhere after the marker, and the end marker is not checked. The slot built
// by makeVersionSlot("1") yields "1"; a text not starting with the 12-byte marker yields an empty
// string.
std::string versionFromStamp(std::string_view slot) {
  if (slot.size() < kSlotStart.size() || slot.substr(0, kSlotStart.size()) != kSlotStart)
    return {};
  std::string_view rest = slot.substr(kSlotStart.size());
  std::size_t end = rest.find(kSlotVersionEnd);
  if (end == std::string_view::npos)
    return {};
  std::string_view version = rest.substr(0, end);
  return validLauncherVersion(version) ? std::string(version) : std::string();
}

std::string launcherVersionSlot(std::string_view version) {
  auto slot = makeVersionSlot(version);
  return std::string(slot.data(), slot.size());
}

// Only the first ".kbuild" section counts: a bad magic or length there breaks to the failure, and
// no other section is tried. The header is 18 bytes: a 16-byte magic, then a little-endian length
// in bytes 16 and 17. The launcher path of 26 bytes is stored as 0x1a 0x00.
Result<std::string> readBuildRecord(ReaderAt& in) {
  auto pe = ParsePE(in);
  if (!pe)
    return Fail(pe.error());
  for (const auto& s : pe->Sections) {
    if (s.Name != kBuildRecordSection)
      continue;
    auto data = ReadSectionData(in, s);
    if (!data)
      return Fail(data.error());
    std::string_view d = *data;
    const std::size_t head = kBuildRecordMagic.size() + 2;
    if (d.size() < head || d.substr(0, kBuildRecordMagic.size()) != kBuildRecordMagic)
      break;
    std::size_t n = static_cast<unsigned char>(d[head - 2]) |
                    static_cast<std::size_t>(static_cast<unsigned char>(d[head - 1])) << 8;
    // The section data may run past the record, for example with padding, so only the n declared
    // bytes are returned. Comparing against d.size() - head avoids overflow because head has
    // already been checked.
    if (n == 0 || n > d.size() - head)
      break;
    return std::string(d.substr(head, n));
  }
  return Fail(Error("в EXE нет записи о сборке"));
}

// Every check happens before the single replace at the end, so a failure returns with `image`
// untouched.
Status stampLauncherVersion(std::string& image, std::string_view version) {
  if (!validLauncherVersion(version))
    return Fail(Error(kVersionText));
  BytesReaderAt in(image);
  if (!isPlayerLauncher(in))
    return Fail(Error(kNotLauncherText));
  auto pe = ParsePE(in);
  if (!pe)
    return Fail(pe.error());

  std::optional<std::int64_t> slotOffset;
  for (const PESection* s : rdataSections(*pe)) {
    auto data = ReadSectionData(in, *s);
    if (!data)
      return Fail(data.error());
    std::string_view d = *data;
    for (std::size_t p = d.find(kSlotStart); p != std::string_view::npos;
         p = d.find(kSlotStart, p + kSlotStart.size())) {
      // The marker alone also occurs as a constant of the reading code; only
      // a complete slot counts.
      if (p + kVersionSlotSize > d.size() ||
          d.substr(p + kSlotEndOffset, kSlotEnd.size()) != kSlotEnd ||
          versionFromStamp(d.substr(p, kVersionSlotSize)).empty()) {
        continue;
      }
      if (slotOffset)
        return Fail(Error(kAmbiguousSlotText));
      // The position within the section data becomes a file offset by adding the section's
      // PointerToRawData.
      slotOffset = static_cast<std::int64_t>(s->PointerToRawData) + static_cast<std::int64_t>(p);
    }
  }
  // Keeps replace inside the image even when a section's raw data would reach past its end.
  if (!slotOffset || *slotOffset + static_cast<std::int64_t>(kVersionSlotSize) >
                         static_cast<std::int64_t>(image.size())) {
    return Fail(Error(kNoSlotText));
  }
  auto slot = makeVersionSlot(version);
  image.replace(static_cast<std::size_t>(*slotOffset), kVersionSlotSize, slot.data(), slot.size());
  return {};
}

Result<std::string> readLauncherVersion(ReaderAt& in) {
  if (!isPlayerLauncher(in))
    return Fail(Error(kNotLauncherText));
  auto pe = ParsePE(in);
  if (!pe)
    return Fail(pe.error());

  std::optional<std::string> found;
  for (const PESection* s : rdataSections(*pe)) {
    auto data = ReadSectionData(in, *s);
    if (!data)
      return Fail(data.error());
    std::string_view d = *data;
    for (std::size_t p = d.find(kSlotStart); p != std::string_view::npos;
         p = d.find(kSlotStart, p + kSlotStart.size())) {
      // Repeated equal versions are allowed here, while differing ones fail as ambiguous.
      auto version = versionAfterMarker(d, p);
      if (!version)
        continue;
      if (found && *found != *version)
        return Fail(Error(kAmbiguousVersionText));
      found = std::move(version);
    }
  }
  if (!found)
    return Fail(Error(kNoVersionText));
  return *found;
}

}  // namespace kestrune
