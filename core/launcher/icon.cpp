/*
 * Turns a picture into a Windows icon of fixed frame sizes and writes that icon into the
 * template's resource section. launcherICO fits the picture into each frame with fitFrame and
 * encodes it with iconDIB. launcherICOFrames accepts only that exact layout and returns views of
 * the frames. launcherIconResources builds a PE resource tree for those frames at a given RVA.
 * applyLauncherIcon overwrites the section only when the template's tree header already matches
 * byte for byte, so the image never changes length.
 */
#include "core/launcher/icon.h"

#include <algorithm>
#include <cstdlib>

#include "core/base/format.h"
#include "core/platform/pe.h"

namespace kestrune {

namespace {

constexpr const char* kIconFormatText = "неверный формат подготовленной иконки";
constexpr const char* kIconFrameSizeText = "неверный размер изображения иконки";
constexpr const char* kIconFrameText = "неверное изображение иконки";
constexpr const char* kIconPNGSizeText =
    "иконка: нужен PNG размером от 1 до 4096 пикселей по стороне";
constexpr const char* kIconNotPNGText =
    "иконка: файл не является картинкой PNG; сохраните её в формате PNG (лучше 256×256)";
constexpr const char* kIconBlurryText =
    "иконка %d×%d пикселей слишком мала: на рабочем столе и в проводнике она будет размытой; "
    "лучше PNG 256×256";
// Below this side the desktop's and Explorer's icons scale the picture up.
constexpr int kIconSharpSide = 64;
constexpr const char* kIconNeedsX64Text = "для иконки нужен шаблон Windows x64";
constexpr const char* kNoIconSectionText =
    "шаблон не поддерживает замену иконки; используйте новый Launcher.template.exe";
constexpr const char* kIconSectionShapeText = "повреждены ресурсы иконки в шаблоне";

constexpr std::uint16_t kResourceTypeIcon = 3;
constexpr std::uint16_t kResourceTypeGroupIcon = 14;
constexpr std::size_t kIconTable = 0x020;
constexpr std::size_t kGroupTable = 0x068;
constexpr std::size_t kLanguageTables = 0x080;
constexpr std::size_t kLanguageTableSize = 40;
constexpr std::size_t kSlotMarkerOffset = 0x1C0;
constexpr std::uint32_t kSubdirectory = 0x80000000u;

// Little-endian writes and reads, as ICO, DIB and PE fields need; callers must keep `at` plus the
// width inside the buffer.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xffff);
  put16(b, at + 2, v >> 16);
}
std::uint32_t get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}
std::uint32_t get32(std::string_view b, std::size_t at) {
  return get16(b, at) | get16(b, at + 2) << 16;
}

// A directory table with `entries` numbered entries at `at`.
void putTable(std::string& b, std::size_t at, std::size_t entries) {
  put16(b, at + 14, static_cast<std::uint32_t>(entries));
}
// In `target`, the high bit (kSubdirectory) marks a nested table; without it the offset points at
// a data entry.
void putEntry(std::string& b, std::size_t at, std::uint32_t id, std::uint32_t target) {
  put32(b, at, id);
  put32(b, at + 4, target);
}

// The first 12 bytes of a frame's directory entry: width to image size.
void putFrameEntry(std::string& b, std::size_t at, int s) {
  // An ICO or group width and height byte holds 0 for 256, since 256 does not fit in a byte;
  // colour count and reserved are 0, with 1 plane and 32 bits.
  b[at] = static_cast<char>(s == 256 ? 0 : s);
  b[at + 1] = static_cast<char>(s == 256 ? 0 : s);
  b[at + 2] = 0;
  b[at + 3] = 0;
  put16(b, at + 4, 1);
  put16(b, at + 6, 32);
  put32(b, at + 8, static_cast<std::uint32_t>(iconDIBSize(s)));
}

// The picture fitted into an s x s transparent canvas, centred.
RGBAImage fitFrame(const RGBAImage& picture, int s) {
  const std::int64_t w = picture.width, h = picture.height;
  int sw, sh;
  // The longer side becomes s and the shorter side is scaled with rounding, at least 1. For
  // example, 300×150 at s=16 gives sh=(2400+150)/300=8 and top=4.
  if (w > h) {
    sw = s;
    sh = static_cast<int>(std::max<std::int64_t>(1, (h * s + w / 2) / w));
  } else {
    sh = s;
    sw = static_cast<int>(std::max<std::int64_t>(1, (w * s + h / 2) / h));
  }
  RGBAImage scaled = ResizeCatmullRom(picture, sw, sh);
  RGBAImage canvas;
  canvas.width = canvas.height = s;
  // The transparent fill is all zeros, so the margins left by the aspect ratio get alpha 0, and
  // iconDIB later sets their mask bits.
  canvas.pixels.assign(static_cast<std::size_t>(s) * s * 4, 0);
  const int left = (s - sw) / 2, top = (s - sh) / 2;
  for (int y = 0; y < sh; ++y) {
    std::copy_n(scaled.pixels.begin() + static_cast<std::ptrdiff_t>(y) * sw * 4, sw * 4,
                canvas.pixels.begin() + (static_cast<std::ptrdiff_t>(top + y) * s + left) * 4);
  }
  return canvas;
}

}  // namespace

// The DIB's height field is 2*s because it covers the colour rows and the mask rows. biSizeImage
// counts only the colour bytes, and the zeroed compression field means uncompressed.
std::string iconDIB(const RGBAImage& square) {
  const int s = square.width;
  std::string b(iconDIBSize(s), '\0');
  put32(b, 0, 40);
  put32(b, 4, static_cast<std::uint32_t>(s));
  put32(b, 8, static_cast<std::uint32_t>(2 * s));
  put16(b, 12, 1);
  put16(b, 14, 32);
  put32(b, 20, static_cast<std::uint32_t>(s) * s * 4);
  std::size_t at = 40;
  // DIB rows run bottom-up, so y counts down. Each RGBA pixel is stored as B, G, R, A.
  for (int y = s - 1; y >= 0; --y) {
    for (int x = 0; x < s; ++x) {
      const std::uint8_t* p = &square.pixels[(static_cast<std::size_t>(y) * s + x) * 4];
      b[at++] = static_cast<char>(p[2]);
      b[at++] = static_cast<char>(p[1]);
      b[at++] = static_cast<char>(p[0]);
      b[at++] = static_cast<char>(p[3]);
    }
  }
  // Mask rows are padded to 32 bits: s=16 and s=24 take 4 bytes, and s=48 takes 8. A set bit, most
  // significant first, marks a pixel whose alpha is 0.
  const std::size_t row = static_cast<std::size_t>((s + 31) / 32) * 4;
  for (int y = s - 1; y >= 0; --y, at += row) {
    for (int x = 0; x < s; ++x) {
      if (square.pixels[(static_cast<std::size_t>(y) * s + x) * 4 + 3] == 0) {
        b[at + x / 8] = static_cast<char>(b[at + x / 8] | (0x80 >> (x % 8)));
      }
    }
  }
  return b;
}

// Each directory entry's offset is the file length before that frame is appended, so the first
// frame starts at 118 and the next at 118 + iconDIBSize(16) = 1246.
std::string launcherICO(const RGBAImage& picture) {
  std::string ico(kIconHeaderSize, '\0');
  put16(ico, 2, 1);
  put16(ico, 4, static_cast<std::uint32_t>(kIconFrameSizes.size()));
  for (std::size_t i = 0; i < kIconFrameSizes.size(); ++i) {
    const int s = kIconFrameSizes[i];
    const std::size_t entry = 6 + 16 * i;
    putFrameEntry(ico, entry, s);
    put32(ico, entry + 12, static_cast<std::uint32_t>(ico.size()));
    ico += iconDIB(fitFrame(picture, s));
  }
  return ico;
}

RGBAImage defaultLauncherPicture() {
  RGBAImage img;
  img.width = img.height = 256;
  img.pixels.assign(256 * 256 * 4, 0);
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * 256 + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  // Draws a rounded square from 20 to 235 with a corner radius of 24 (24² = 576) about the corner
  // centres 44 and 211. Over it goes a bar plus a triangle narrowing downward toward y=190.
  for (int y = 20; y <= 235; ++y) {
    for (int x = 20; x <= 235; ++x) {
      const int dx = std::max({44 - x, 0, x - 211});
      const int dy = std::max({44 - y, 0, y - 211});
      if (dx * dx + dy * dy <= 576)
        set(x, y, 48, 54, 65);
      const bool bar = x >= 108 && x <= 147 && y >= 64 && y <= 149;
      const bool head = y >= 120 && y <= 189 && std::abs(x - 128) <= 190 - y;
      if (bar || head)
        set(x, y, 127, 169, 232);
    }
  }
  return img;
}

std::string defaultLauncherICO() {
  return launcherICO(defaultLauncherPicture());
}

Result<std::string> launcherICOFromPNG(std::string_view data) {
  // The checks run cheapest first: the byte limit, the PNG signature, the declared dimensions from
  // the header, and only then the full decode.
  if (static_cast<std::int64_t>(data.size()) > kMaxIconPNGBytes)
    return Failf(kIconPNGReadText);
  if (SniffImageFormat(data) != ImageFormat::kPNG)
    return Failf(kIconNotPNGText);
  auto info = ReadImageInfo(data);
  if (!info || info->format != ImageFormat::kPNG || info->width < 1 ||
      info->width > kMaxIconPNGSide || info->height < 1 || info->height > kMaxIconPNGSide) {
    return Failf(kIconPNGSizeText);
  }
  auto picture = DecodeImage(data);
  if (!picture)
    return Failf("иконка PNG повреждена: %w", picture.error());
  return launcherICO(*picture);
}

std::string launcherIconWarning(std::string_view data) {
  auto info = ReadImageInfo(data);
  if (!info || info->format != ImageFormat::kPNG)
    return "";
  // Anything that is not a readable PNG gives no warning, and so does any picture whose shorter
  // side is at least 64. A 48×100 PNG warns.
  if (std::min(info->width, info->height) >= kIconSharpSide)
    return "";
  return Format(kIconBlurryText, static_cast<std::int64_t>(info->width),
                static_cast<std::int64_t>(info->height));
}

// The returned views point into `ico`, so that buffer must outlive them. Any file launcherICO did
// not write is rejected, because the byte sizes must equal iconDIBSize for each frame.
Result<std::vector<std::string_view>> launcherICOFrames(std::string_view ico) {
  if (ico.size() < kIconHeaderSize || get16(ico, 0) != 0 || get16(ico, 2) != 1 ||
      get16(ico, 4) != kIconFrameSizes.size()) {
    return Failf(kIconFormatText);
  }
  std::vector<std::string_view> frames;
  for (std::size_t i = 0; i < kIconFrameSizes.size(); ++i) {
    const int s = kIconFrameSizes[i];
    const std::size_t entry = 6 + 16 * i;
    const auto sizeByte = static_cast<std::uint8_t>(s == 256 ? 0 : s);
    const std::uint32_t size = get32(ico, entry + 8), offset = get32(ico, entry + 12);
    if (static_cast<std::uint8_t>(ico[entry]) != sizeByte ||
        static_cast<std::uint8_t>(ico[entry + 1]) != sizeByte || size != iconDIBSize(s) ||
        offset < kIconHeaderSize || offset > ico.size() || size > ico.size() - offset) {
      return Failf(kIconFrameSizeText);
    }
    std::string_view dib = ico.substr(offset, size);
    if (get32(dib, 0) != 40 || get32(dib, 4) != static_cast<std::uint32_t>(s) ||
        get32(dib, 8) != static_cast<std::uint32_t>(2 * s) || get16(dib, 12) != 1 ||
        get16(dib, 14) != 32 || get32(dib, 16) != 0) {
      return Failf(kIconFrameText);
    }
    frames.push_back(dib);
  }
  return frames;
}

Result<IconSection> launcherIconResources(std::string_view ico, std::uint32_t rva) {
  auto frames = launcherICOFrames(ico);
  if (!frames)
    return Fail(frames.error());
  const std::size_t n = kIconFrameSizes.size();

  // The group resource uses 14-byte entries that end in a resource ID instead of a file offset.
  // IDs 1 to 7 match the icon entries added below.
  std::string group(kIconGroupSize, '\0');
  put16(group, 2, 1);
  put16(group, 4, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    putFrameEntry(group, 6 + 14 * i, kIconFrameSizes[i]);
    put16(group, 6 + 14 * i + 12, static_cast<std::uint32_t>(i + 1));
  }

  IconSection out;
  std::string& b = out.bytes;
  b.assign(kIconSectionHeaderSize, '\0');
  putTable(b, 0, 2);
  putEntry(b, 16, kResourceTypeIcon, kSubdirectory | kIconTable);
  putEntry(b, 24, kResourceTypeGroupIcon, kSubdirectory | kGroupTable);
  putTable(b, kIconTable, n);
  // The table offsets follow from the layout: the root is 16 + 2×8 = 32 (0x20) bytes, and the icon
  // table adds 16 + 7×8 to reach 0x68. The group table adds 24 to reach 0x80. Eight 40-byte
  // language tables then end at 0x1C0, where the 17-byte marker brings the header to 0x1D1.
  for (std::size_t i = 0; i < n; ++i) {
    putEntry(b, kIconTable + 16 + 8 * i, static_cast<std::uint32_t>(i + 1),
             kSubdirectory | static_cast<std::uint32_t>(kLanguageTables + kLanguageTableSize * i));
  }
  putTable(b, kGroupTable, 1);
  putEntry(b, kGroupTable + 16, 1,
           kSubdirectory | static_cast<std::uint32_t>(kLanguageTables + kLanguageTableSize * n));
  b.replace(kSlotMarkerOffset, kIconSlotMarker.size(), kIconSlotMarker);

  // Frames 1 to 7, then the group: one language table and data entry each.
  for (std::size_t k = 0; k <= n; ++k) {
    std::string_view data = k < n ? (*frames)[k] : std::string_view(group);
    const std::size_t table = kLanguageTables + kLanguageTableSize * k;
    putTable(b, table, 1);
    // Each 40-byte language table holds its header, one entry with language 0 pointing 24 bytes
    // on, and the data entry. The data entry's first field is the data's RVA: the section start
    // `rva` plus the current length, since the data is appended right after.
    putEntry(b, table + 16, 0, static_cast<std::uint32_t>(table + 24));
    put32(b, table + 24, rva + static_cast<std::uint32_t>(b.size()));
    put32(b, table + 28, static_cast<std::uint32_t>(data.size()));
    b.append(data);
  }
  out.headerLength = kIconSectionHeaderSize;
  return out;
}

Status applyLauncherIcon(std::string& image, std::string_view ico) {
  BytesReaderAt in(image);
  auto pe = ParsePE(in);
  if (!pe)
    return Fail(pe.error());
  if (!pe->PE32Plus)
    return Failf(kIconNeedsX64Text);
  const PESection* section = nullptr;
  for (const auto& s : pe->Sections) {
    if (s.Name == kIconSectionName) {
      section = &s;
      break;
    }
  }
  if (!section)
    return Failf(kNoIconSectionText);
  auto content = launcherIconResources(ico, section->VirtualAddress);
  if (!content)
    return Fail(content.error());
  const std::string& bytes = content->bytes;
  const std::size_t len = bytes.size();
  // The existing section must hold exactly the same tree header, which depends only on `rva` and
  // the fixed sizes. The resource directory and the section sizes must also equal `len`, so the
  // replacement keeps every length and offset.
  const bool shaped =
      pe->DataDirectories.size() > kResourceDirectory &&
      pe->DataDirectories[kResourceDirectory].VirtualAddress == section->VirtualAddress &&
      pe->DataDirectories[kResourceDirectory].Size == len && section->VirtualSize == len &&
      section->SizeOfRawData >= len && section->PointerToRawData <= image.size() &&
      len <= image.size() - section->PointerToRawData &&
      std::string_view(image).substr(section->PointerToRawData, content->headerLength) ==
          std::string_view(bytes).substr(0, content->headerLength);
  if (!shaped)
    return Failf(kIconSectionShapeText);
  // This is the only write, and it comes after every check, so any failure leaves `image`
  // untouched.
  image.replace(section->PointerToRawData, len, bytes);
  return {};
}

}  // namespace kestrune
