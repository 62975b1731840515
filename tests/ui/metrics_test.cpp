// Window sizes, names and the font cache.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/base/utf.h"
#include "ui/services.h"
#include "ui/win32/fonts.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

TEST(WindowSize, FirstPlacementKeepsAMarginOnSmallScreens) {
  EXPECT_EQ(InitialPlacement(false, 1.0, {1024, 768}), (Placement{20, 39, 984, 690}));
  EXPECT_EQ(InitialPlacement(false, 1.0, {1920, 1080}), (Placement{440, 195, 1040, 690}));
  // 1560 × 1035 asked for at 150 %, clamped to the screen less its margins.
  EXPECT_EQ(InitialPlacement(false, 1.5, {1920, 1080}), (Placement{180, 32, 1560, 1016}));
}

struct minCase {
  const char* name;
  double scale;
  Size work;
  Size expected;
};

class MinimumSize : public ::testing::TestWithParam<minCase> {};

TEST_P(MinimumSize, NeverLargerThanTheWorkArea) {
  const minCase& c = GetParam();
  EXPECT_EQ(MinimumTrackSize(false, c.scale, c.work), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    MinimumSize,
    ::testing::Values(minCase{"FullHd", 1.0, {1920, 1040}, {930, 640}},
                      minCase{"Scaled125", 1.25, {1920, 1040}, {1163, 800}},
                      // 1366 × 768 at 150 %: 1395 × 960 would push Play off screen.
                      minCase{"Laptop150", 1.5, {1366, 728}, {1366, 728}},
                      minCase{"UnknownWorkArea", 1.5, {0, 0}, {1395, 960}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowNames, LanguageOfTheUserInterface) {
  EXPECT_EQ(LanguageOfLangId(0x0422), "uk");
  EXPECT_EQ(LanguageOfLangId(0x0816), "pt");
  EXPECT_EQ(LanguageOfLangId(0x0419), "ru");
  EXPECT_EQ(LanguageOfLangId(0x0408), "el");
  EXPECT_EQ(LanguageOfLangId(0x0C0A), "es");
  EXPECT_EQ(LanguageOfLangId(0x0409), "en");
  EXPECT_EQ(LanguageOfLangId(0x0407), "en");
}

TEST(WindowNames, TitleBeforeAndAfterTheSettings) {
  EXPECT_EQ(PlayerWindowTitle(false, "X", "C:\\Games\\Kestrune.exe"), "Kestrune");
  EXPECT_EQ(PlayerWindowTitle(false, "X", "C:\\Games.v2\\launcher"), "launcher");
  EXPECT_EQ(PlayerWindowTitle(false, "X", "D:/a.b/Мой.лаунчер.exe"), "Мой.лаунчер");
  EXPECT_EQ(PlayerWindowTitle(true, "Сервер", "C:\\Kestrune.exe"), "Сервер - Launcher");
}

LOGFONTW describe(HFONT font) {
  LOGFONTW lf{};
  EXPECT_EQ(GetObjectW(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
  return lf;
}

TEST(FontCache, OneFontPerFacePixelSizeAndWeight) {
  FontCache cache;
  HFONT a = cache.namedFont("Segoe UI", 14, 400, 1.25);
  EXPECT_EQ(describe(a).lfHeight, -18);
  EXPECT_EQ(cache.namedFont("Segoe UI", 14, 400, 1.25), a);
  HFONT bold = cache.namedFont("Segoe UI", 14, 700, 1.25);
  EXPECT_NE(bold, a);
  EXPECT_EQ(describe(bold).lfWeight, 700);
  // Another scale is another pixel size, and the old font stays cached.
  EXPECT_NE(cache.namedFont("Segoe UI", 14, 400, 1.0), a);
  EXPECT_EQ(cache.size(), 3u);
}

TEST(FontCache, ALongFaceNameIsCutToWhatLogfontHolds) {
  FontCache cache;
  std::string face(40, 'F');
  LOGFONTW lf = describe(cache.namedFont(face, 14, 400, 1.0));
  EXPECT_EQ(std::wstring(lf.lfFaceName), std::wstring(31, L'F'));
}

// A one-line field (32 logical pixels high) holds its line of the edit
// font in the middle at every scale: as many rows above it as below (one
// more below where they do not share evenly), the frame's pixel included.
TEST(EditField, TheLineStandsInTheMiddleOfTheFieldAtEveryScale) {
  FontCache cache;
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    HGDIOBJ old = SelectObject(screen, cache.namedFont("Segoe UI", 14, 400, scale));
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(screen, &tm));
    SelectObject(screen, old);
    const int height = Scaled(32, scale), line = tm.tmHeight;
    ASSERT_LT(line + 2, height) << "the font does not fit the field";
    const EditBand band = CentredEditBand(height, line, 1);
    EXPECT_EQ(band.top + line + band.bottom, height);
    EXPECT_GE(band.bottom - band.top, 0);
    EXPECT_LE(band.bottom - band.top, 1);
    EXPECT_GT(band.top, 1) << "the line sits on the frame, at the top";
  }
  ReleaseDC(nullptr, screen);
  // A box lower than its line keeps only its frame; no row is negative.
  EXPECT_EQ(CentredEditBand(20, 30, 1), (EditBand{1, 1}));
  EXPECT_EQ(CentredEditBand(0, 0, 1), (EditBand{1, 1}));
  EXPECT_EQ(CentredEditBand(48, 19, 1), (EditBand{14, 15}));
}

TEST(SystemPrograms, NotepadIsNamedByItsFullSystemPath) {
  auto path = NotepadPath();
  ASSERT_TRUE(path) << path.error().message();
  std::filesystem::path p = PathFromText(*path);
  EXPECT_TRUE(p.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(p)) << *path;
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(p.parent_path(), std::filesystem::path(std::wstring_view(system, n)));
}

}  // namespace
}  // namespace kestrune::ui
