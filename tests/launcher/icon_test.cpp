/*
 * Tests for building launcher icons. launcherICO turns an RGBA picture into a seven-frame ICO
 * whose frames are bottom-up 32-bit DIBs with a one-bit mask. launcherIconResources lays those
 * frames out as a resource section, and applyLauncherIcon writes them into the template's last
 * section, .rhicon. The helpers read little-endian fields, build solid images, read alpha from a
 * DIB and find PE sections. The last tests load icons from PNG files within size limits and let
 * Windows itself read the icon of a built launcher.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/launcher/icon.h"
#include "core/launcher/trailer.h"
#include "core/platform/pe.h"
#include "tests/support/png_writer.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Reads a little-endian 32-bit value, shifting in the bytes from the highest address down; the
// bytes 0x20, 0, 0, 0 give 32.
std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Every pixel gets the same four RGBA bytes, which gives w*h*4 bytes in row order.
RGBAImage solid(int w, int h, std::array<std::uint8_t, 4> px) {
  RGBAImage img;
  img.width = w;
  img.height = h;
  for (int i = 0; i < w * h; ++i)
    img.pixels.insert(img.pixels.end(), px.begin(), px.end());
  return img;
}

// Alpha of pixel (x, y) (y from the top) of a frame's DIB.
int alphaAt(std::string_view dib, int s, int x, int y) {
  // After the 40-byte header, rows are stored bottom-up, so row y of an s-pixel frame is stored as
  // row s-1-y. Each pixel takes 4 bytes with alpha last; for s=16, x=0, y=0 this reads byte 40 +
  // 15*16*4 + 3 = 1003.
  return static_cast<std::uint8_t>(dib[40 + ((s - 1 - y) * s + x) * 4 + 3]);
}

std::string templateImage() {
  return test::ReadFile(test::BinDir() / "Launcher.template.exe");
}

const PESection* findSection(const PEFile& pe, std::string_view name) {
  for (const auto& s : pe.Sections) {
    if (s.Name == name)
      return &s;
  }
  return nullptr;
}

TEST(LauncherIcon, FrameImageSizes) {
  // Each size is the 40-byte header plus s*s*4 colour bytes plus s mask rows padded to 4 bytes;
  // for the 16-pixel frame that is 40 + 1024 + 16*4 = 1128.
  const std::size_t want[] = {1128, 2440, 4264, 9640, 16936, 67624, 270376};
  for (std::size_t i = 0; i < kIconFrameSizes.size(); ++i) {
    EXPECT_EQ(iconDIBSize(kIconFrameSizes[i]), want[i]);
  }
}

TEST(LauncherIcon, OnePixelCoversEveryFrame) {
  auto ico = launcherICO(solid(1, 1, {10, 20, 30, 255}));
  auto frames = launcherICOFrames(ico);
  ASSERT_TRUE(frames) << frames.error().message();
  ASSERT_EQ(frames->size(), 7u);
  // The ICO header takes 6 bytes and each of the 7 directory entries takes 16, so 6 + 7*16 = 118.
  // The offset field sits 12 bytes into the first entry.
  EXPECT_EQ(u32(ico, 6 + 12), 118u) << "the first image starts right after the directory";
  for (std::size_t i = 0; i < 7; ++i) {
    const int s = kIconFrameSizes[i];
    std::string_view dib = (*frames)[i];
    for (int p = 0; p < s * s; ++p) {
      // The 1x1 picture fills every pixel of each frame, stored as blue, green, red, alpha: {10,
      // 20, 30, 255} becomes 1e 14 0a ff.
      ASSERT_EQ(dib.substr(40 + p * 4, 4), std::string("\x1e\x14\x0a\xff", 4)) << s << " " << p;
    }
  }
}

TEST(LauncherIcon, WidePictureIsCentred) {
  auto ico = launcherICO(solid(400, 100, {200, 0, 0, 255}));
  auto frames = launcherICOFrames(ico);
  ASSERT_TRUE(frames);
  struct Case {
    std::size_t frame;
    int size, top, height;
  } cases[] = {{0, 16, 6, 4}, {1, 24, 9, 6}};
  for (const auto& c : cases) {
    std::string_view dib = (*frames)[c.frame];
    for (int y = 0; y < c.size; ++y) {
      const bool inside = y >= c.top && y < c.top + c.height;
      EXPECT_EQ(alphaAt(dib, c.size, 0, y) != 0, inside) << c.size << " row " << y;
      EXPECT_EQ(alphaAt(dib, c.size, c.size - 1, y) != 0, inside) << c.size << " row " << y;
    }
  }
}

TEST(LauncherIcon, MaskAndStraightAlpha) {
  RGBAImage img = solid(32, 32, {0, 0, 0, 0});
  auto set = [&](int x, int y, std::array<std::uint8_t, 4> px) {
    std::copy(px.begin(), px.end(), img.pixels.begin() + (y * 32 + x) * 4);
  };
  set(1, 0, {200, 100, 50, 128});
  set(2, 0, {1, 2, 3, 255});
  // Pixel (1,0) has alpha 128 and pixel (2,0) has alpha 255; all other pixels are fully
  // transparent.
  std::string dib = iconDIB(img);
  ASSERT_EQ(dib.size(), iconDIBSize(32));
  // The top row is stored last among the colour rows.
  const std::size_t top = 40 + 31 * 32 * 4;
  // {200, 100, 50, 128} is stored as 32 64 c8 80, blue first, with the colour kept at full value
  // instead of being scaled by alpha.
  EXPECT_EQ(dib.substr(top + 4, 4), std::string("\x32\x64\xc8\x80", 4)) << "not premultiplied";
  // Mask rows are 4 bytes; the top row is the last one.
  const std::size_t mask = 40 + 32 * 32 * 4 + 31 * 4;
  // Mask bits go most significant first and are set only where alpha is 0. Pixels 1 and 2 clear
  // their bits, giving 1001 1111 = 0x9f, and pixels 8 to 15 are all transparent, hence 0xff.
  EXPECT_EQ(static_cast<std::uint8_t>(dib[mask]), 0x9f) << "bits set for pixels 0, 3..7";
  EXPECT_EQ(static_cast<std::uint8_t>(dib[mask + 1]), 0xff);
}

TEST(LauncherIcon, FramesCheckRefusesOtherLayouts) {
  const std::string ico = defaultLauncherICO();
  ASSERT_TRUE(launcherICOFrames(ico));
  // Each case overwrites one byte of a valid ICO and expects the given error. The bytes are the
  // ICO type (2), the image count (4), the first entry's width, byte count and top offset byte (6,
  // 6+8, 6+12+3), and the first DIB header's height and bit count (118+8, 118+14).
  struct Case {
    const char* name;
    std::size_t at;
    char value;
    const char* message;
  } cases[] = {
      {"count", 4, 6, "неверный формат подготовленной иконки"},
      {"type", 2, 2, "неверный формат подготовленной иконки"},
      {"width", 6, 17, "неверный размер изображения иконки"},
      {"image size", 6 + 8, 0, "неверный размер изображения иконки"},
      {"offset", 6 + 12 + 3, 0x7f, "неверный размер изображения иконки"},
      {"bit count", 118 + 14, 24, "неверное изображение иконки"},
      {"height", 118 + 8, 16, "неверное изображение иконки"},
  };
  for (const auto& c : cases) {
    std::string bad = ico;
    bad[c.at] = c.value;
    auto r = launcherICOFrames(bad);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // An ICO cut inside the 118-byte header and directory, or one byte short of the last image, is
  // refused.
  EXPECT_FALSE(launcherICOFrames(ico.substr(0, 117)));
  EXPECT_FALSE(launcherICOFrames(ico.substr(0, ico.size() - 1))) << "last image cut short";
}

TEST(LauncherIcon, ResourceSectionLayout) {
  const std::uint32_t v = 0x123000;
  // The section is built for address v, so every data address inside it is v plus an offset.
  auto section = launcherIconResources(defaultLauncherICO(), v);
  ASSERT_TRUE(section) << section.error().message();
  const std::string& b = section->bytes;
  // The section holds the 0x1D1-byte (465) header tables, then the seven frames (1128 + 2440 +
  // 4264 + 9640 + 16936 + 67624 + 270376 = 372408 bytes), then the 104-byte icon group (6 + 7*14),
  // 372977 bytes in all.
  EXPECT_EQ(b.size(), 372977u);
  EXPECT_EQ(section->headerLength, 0x1D1u);
  EXPECT_EQ(b.substr(0x1C0, 17), std::string("RH_ICON_SLOTS_V1\0", 17));
  // Per-image records start at 0x80 and are 40 bytes apart, with the data address at +24 and the
  // size at +28. The first frame follows straight after the header tables.
  EXPECT_EQ(u32(b, 0x080 + 24), v + 0x1D1) << "first frame's data address";
  EXPECT_EQ(u32(b, 0x080 + 28), 1128u);
  EXPECT_EQ(u32(b, 0x080 + 40 * 7 + 24), v + b.size() - 104) << "the group is last";
  EXPECT_EQ(u32(b, 0x080 + 40 * 7 + 28), 104u);
  // The root directory has two entries, type 3 (RT_ICON) and type 14 (RT_GROUP_ICON), and each
  // points to a subdirectory, marked by the top bit, at 0x20 and 0x68.
  EXPECT_EQ(u32(b, 16), 3u);
  EXPECT_EQ(u32(b, 20), 0x80000020u);
  EXPECT_EQ(u32(b, 24), 14u);
  EXPECT_EQ(u32(b, 28), 0x80000068u);
}

TEST(LauncherIcon, TemplateCarriesTheIconSectionLast) {
  std::string image = templateImage();
  BytesReaderAt in(image);
  auto pe = ParsePE(in);
  ASSERT_TRUE(pe);
  ASSERT_FALSE(pe->Sections.empty());
  const PESection& last = pe->Sections.back();
  EXPECT_EQ(last.Name, ".rhicon");
  // Readable initialised data (IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ). The resource
  // data directory must cover exactly this section.
  EXPECT_EQ(last.Characteristics, 0x40000040u);
  EXPECT_EQ(last.VirtualSize, 372977u);
  EXPECT_EQ(pe->DataDirectories[kResourceDirectory].VirtualAddress, last.VirtualAddress);
  EXPECT_EQ(pe->DataDirectories[kResourceDirectory].Size, 372977u);
  auto want = launcherIconResources(defaultLauncherICO(), last.VirtualAddress);
  ASSERT_TRUE(want);
  EXPECT_EQ(image.substr(last.PointerToRawData, 0x1D1), want->bytes.substr(0, 0x1D1))
      << "the post-link step writes the same tables as the builder";
}

TEST(LauncherIcon, ApplyChangesOnlyTheImages) {
  const std::string original = templateImage();
  std::string image = original;
  auto ico = launcherICO(solid(3, 3, {0, 255, 0, 255}));
  ASSERT_TRUE(applyLauncherIcon(image, ico));
  ASSERT_EQ(image.size(), original.size());
  BytesReaderAt in(original);
  auto pe = ParsePE(in);
  ASSERT_TRUE(pe);
  const PESection* icon = findSection(*pe, ".rhicon");
  ASSERT_NE(icon, nullptr);
  std::size_t first = 0;
  // The first differing byte must lie inside .rhicon and past its header tables: only the images
  // change, and the file size stays the same.
  while (first < image.size() && image[first] == original[first])
    ++first;
  EXPECT_GE(first, icon->PointerToRawData + 0x1D1u);
  EXPECT_LT(first, icon->PointerToRawData + 372977u);
  // A second icon over the first works the same way.
  EXPECT_TRUE(applyLauncherIcon(image, defaultLauncherICO()));
}

TEST(LauncherIcon, ApplyRefusesOtherShapes) {
  const std::string original = templateImage();
  BytesReaderAt in(original);
  auto pe = ParsePE(in);
  ASSERT_TRUE(pe);
  std::string image = original;
  // In a PE32+ optional header the data directories start at offset 112, 8 bytes each, and +4 is
  // the Size field. Bumping its low byte makes the resource directory disagree with the section.
  const std::size_t sizeField = pe->OptionalHeaderOffset + 112 + 8 * kResourceDirectory + 4;
  image[sizeField] = static_cast<char>(image[sizeField] + 1);
  auto r = applyLauncherIcon(image, defaultLauncherICO());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "повреждены ресурсы иконки в шаблоне");

  // The CLI image carries no .rhicon section, so it is refused with the message asking for a newer
  // template.
  std::string cli = test::ReadFile(test::BinDir() / "kestrune-cli.exe");
  r = applyLauncherIcon(cli, defaultLauncherICO());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "шаблон не поддерживает замену иконки; используйте новый Launcher.template.exe");
}

TEST(LauncherIconFromPNG, Limits) {
  test::TempDir dir;
  // Trailing bytes after the PNG's end pad it to the size limits.
  std::string png = test::SolidPNG(2, 2, 9, 9, 9);
  // Padding past the PNG's end lets the file size reach kMaxIconPNGBytes exactly, or exceed it by
  // one byte, without changing the image.
  test::WriteFile(dir / "exact.png", png + std::string(kMaxIconPNGBytes - png.size(), '\0'));
  test::WriteFile(dir / "over.png", png + std::string(kMaxIconPNGBytes - png.size() + 1, '\0'));
  // 4097 pixels wide is one pixel over the side limit.
  test::WriteFile(dir / "wide.png", test::PNGHeaderOnly(4097, 10));
  test::WriteFile(dir / "broken.png", test::SolidPNG(8, 8, 1, 2, 3).substr(0, 60));
  // The file starts with the JPEG signature FF D8, so it is not taken as a PNG despite its name.
  test::WriteFile(dir / "jpeg.png", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x'));

  EXPECT_TRUE(LauncherIconFromPNG(dir / "exact.png"));
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"over.png", "иконка PNG: не удалось прочитать файл или размер больше 16 МБ"},
      {"wide.png", "иконка: нужен PNG размером от 1 до 4096 пикселей по стороне"},
      {"jpeg.png", "иконка: файл не является картинкой PNG; сохраните её в формате PNG"},
      {"broken.png", "иконка PNG повреждена: "},
      {"missing.png", "иконка PNG: "},
  };
  for (const auto& c : cases) {
    // missing.png is never written, so it hits the read error, and broken.png is cut to 60 bytes.
    auto r = LauncherIconFromPNG(dir / c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_TRUE(r.error().message().starts_with(c.message))
        << c.file << ": " << r.error().message();
  }
}

// Windows itself reads the icon of a built launcher: LoadImageW gives the
// 32-pixel frame with the picture's pixels.
TEST(LauncherIconFromPNG, WindowsLoadsTheBuiltIcon) {
  test::TempDir dir;
  std::vector<std::uint8_t> px(64 * 64 * 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = &px[(y * 64 + x) * 4];
      p[0] = y < 32 ? 255 : 0;  // red top half, blue bottom half
      p[2] = y < 32 ? 0 : 255;
      p[3] = 255;
    }
  }
  test::WriteFile(dir / "icon.png", test::EncodePNG(64, 64, px));
  auto exe = dir / "Kestrune.exe";
  ASSERT_TRUE(PrepareLauncherWithSettingsURLs(test::BinDir() / "Launcher.template.exe", exe,
                                              {"https://example.com/sets.cfg"}, false, "1",
                                              PathText(dir / "icon.png")));
  // The launcher is loaded as a data file, so none of its code runs; LoadImageW then looks up icon
  // group resource 1.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr) << GetLastError();
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = 32;
  bi.bmiHeader.biHeight = -32;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  std::vector<std::uint8_t> got(32 * 32 * 4);
  HDC dc = GetDC(nullptr);
  // The 64-pixel picture is shrunk to 32, so rows 4 and 28 lie well inside the red half and the
  // blue half.
  int rows = GetDIBits(dc, info.hbmColor, 0, 32, got.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // GetIconInfo creates both bitmaps for the caller to delete. Everything is released before the
  // ASSERT, so a failure cannot leak handles.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  FreeLibrary(module);
  ASSERT_EQ(rows, 32);
  // Blue, green, red of a pixel well inside each half.
  EXPECT_EQ(got[(4 * 32 + 16) * 4 + 2], 255) << "red above";
  EXPECT_EQ(got[(4 * 32 + 16) * 4 + 0], 0);
  EXPECT_EQ(got[(28 * 32 + 16) * 4 + 0], 255) << "blue below";
  EXPECT_EQ(got[(28 * 32 + 16) * 4 + 2], 0);
}

}  // namespace
}  // namespace kestrune
