// The player launcher's icon: a PNG turned into a Windows icon of seven fixed
// frames, and the fixed-size resource section ".rhicon" of a launcher
// template that holds it. Because every icon has the same layout, replacing
// it overwrites the section in place and never changes the executable's
// layout (no section moves, no header fix-ups).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/image.h"

namespace kestrune {

// Frame sizes, in this order, 32 bits per pixel.
inline constexpr std::array<int, 7> kIconFrameSizes = {16, 24, 32, 48, 64, 128, 256};
inline constexpr std::size_t kIconHeaderSize = 6 + 16 * kIconFrameSizes.size();  // 118

// The icon section of a launcher template.
inline constexpr std::string_view kIconSectionName = ".rhicon";
inline constexpr std::string_view kIconSlotMarker{"RH_ICON_SLOTS_V1\0", 17};
inline constexpr std::size_t kIconSectionHeaderSize = 0x1D1;
inline constexpr std::size_t kIconGroupSize = 6 + 14 * kIconFrameSizes.size();  // 104
inline constexpr std::uint32_t kIconSectionCharacteristics = 0x40000040;

// Limits of the administrator's PNG.
inline constexpr std::int64_t kMaxIconPNGBytes = 16777216;
inline constexpr int kMaxIconPNGSide = 4096;
inline constexpr const char* kIconPNGReadText =
    "иконка PNG: не удалось прочитать файл или размер больше 16 МБ";

// The size of one frame's image (DIB): header, colour pixels and mask.
constexpr std::size_t iconDIBSize(int s) {
  return 40 + static_cast<std::size_t>(s) * (s + (s + 31) / 32) * 4;
}

constexpr std::size_t iconSectionSize() {
  std::size_t n = kIconSectionHeaderSize + kIconGroupSize;
  for (int s : kIconFrameSizes)
    n += iconDIBSize(s);
  return n;
}
static_assert(iconSectionSize() == 372977);

// The icon file of an administrator's PNG file, and of its bytes.
Result<std::string> LauncherIconFromPNG(const std::filesystem::path& path);
Result<std::string> launcherICOFromPNG(std::string_view data);

// A warning for a PNG too small for a sharp icon (it will look blurry), or
// "": of a file (unreadable: ""), and of its bytes.
std::string LauncherIconWarning(const std::filesystem::path& path);
std::string launcherIconWarning(std::string_view data);

// The icon file of the built-in default picture.
std::string defaultLauncherICO();
// The 256 x 256 default picture itself.
RGBAImage defaultLauncherPicture();

// The seven-frame icon file of any picture, fitted and centred per frame.
std::string launcherICO(const RGBAImage& picture);
// One frame's image of a square picture.
std::string iconDIB(const RGBAImage& square);

// The seven images of an icon file, after checking that the file has
// exactly the layout launcherICO writes.
Result<std::vector<std::string_view>> launcherICOFrames(std::string_view ico);

// The content of the icon section for a section at relative virtual address
// `rva`: the resource tree, the slot marker, the images and the group.
struct IconSection {
  std::string bytes;
  std::size_t headerLength = 0;
};
Result<IconSection> launcherIconResources(std::string_view ico, std::uint32_t rva);

// Writes an icon file into the icon section of an executable image in
// memory. On failure the image is unchanged.
Status applyLauncherIcon(std::string& image, std::string_view ico);

}  // namespace kestrune
