// Colour maths, the anti-aliased rounded fill, the look of every button kind
// in its states, and the hover animation, all without a window.
#include <gtest/gtest.h>

#include <vector>

#include "core/settings/settings.h"
#include "ui/button_look.h"
#include "ui/colors.h"
#include "ui/hover.h"
#include "ui/paint_model.h"

namespace kestrune::ui {
namespace {

TEST(Colors, MixingRoundsHalfUpPerChannel) {
  EXPECT_EQ(mixColor(Hex(0x000000), Hex(0xFFFFFF), 0.5), Hex(0x808080));
  EXPECT_EQ(mixColor(Hex(0x102030), Hex(0xF0E0D0), 0), Hex(0x102030));
  EXPECT_EQ(mixColor(Hex(0x102030), Hex(0xF0E0D0), 1), Hex(0xF0E0D0));
  // Channels are mixed apart: red up, blue down.
  EXPECT_EQ(mixColor(Hex(0x0000FF), Hex(0xFF0000), 0.25), Hex(0x4000BF));
}

struct themeCase {
  const char* text;
  Color expected;
};

TEST(Colors, ConfigurationColoursFallBackWhenNotSixHexDigits) {
  const Color fallback = Hex(0x010203);
  const themeCase cases[] = {
      {"#12ab3C", Hex(0x12AB3C)}, {"12AB3C", Hex(0x12AB3C)}, {"12ab3", fallback},
      {"##12ab3c", fallback},     {"12ab3g", fallback},      {"", fallback},
      {"#1234567", fallback},
  };
  for (const auto& c : cases)
    EXPECT_EQ(themeColor(c.text, fallback), c.expected) << c.text;
}

TEST(Colors, PaletteKeepsBuiltInCompanionsAndDerivesConfiguredOnes) {
  EXPECT_EQ(buttonPalette(Hex(0xFFB74C), Hex(0xFFB74C), Hex(0xE58026), Hex(0xFFD596), 0.15),
            (Palette{Hex(0xFFB74C), Hex(0xE58026), Hex(0xFFD596)}));
  EXPECT_EQ(buttonPalette(Hex(0xFF0000), Hex(0x493159), Hex(0x2B1D39), Hex(0xB08AC6), 0.35),
            (Palette{Hex(0xFF0000), Hex(0xA60000), Hex(0xFF8080)}));
}

TEST(Colors, ReadableTextOnAGradient) {
  // White on the play button's orange reads below 4.5:1: the dark candidate wins.
  EXPECT_EQ(readableButtonText(kWhite, Hex(0xFFB74C), Hex(0xE58026)), Hex(0x14111A));
  // Light grey on the plain button's dark grey reads well and is kept.
  EXPECT_EQ(readableButtonText(kTextColor, Hex(0x404040), Hex(0x2A2A2A)), kTextColor);
  // Dark text on a dark fill turns white.
  EXPECT_EQ(readableButtonText(Hex(0x0E2613), Hex(0x202020), Hex(0x101010)), kWhite);
  EXPECT_NEAR(contrast(kBlack, kWhite), 21.0, 1e-9);
}

// Text over the background picture: no plate where it reads, else the
// faintest plate that makes it read, dark under light text and light under
// dark text.
TEST(TextOverPicture, APlateOnlyWhereTheTextWouldNotRead) {
  struct Case {
    const char* name;
    Color text, under;
    bool plate;
    Color plateColor;
  } cases[] = {
      {"subtitle on the dark panel", Hex(0x9BA6B8), Hex(0x202020), false, 0},
      {"subtitle on a white sky", Hex(0x9BA6B8), kWhite, true, kBlack},
      {"title on bright green", Hex(0xECF0F7), Hex(0x00FF00), true, kBlack},
      {"subtitle on mid grey", Hex(0x9BA6B8), Hex(0x808080), true, kBlack},
      {"dark text on black", Hex(0x14111A), kBlack, true, kWhite},
      {"dark text on white", Hex(0x14111A), kWhite, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextPlate p = plateUnder(c.text, c.under);
    if (!c.plate) {
      EXPECT_EQ(p, TextPlate{});
      continue;
    }
    EXPECT_EQ(p.color, c.plateColor);
    ASSERT_GT(p.alpha, 0);
    EXPECT_GE(contrast(c.text, mixColor(c.under, p.color, p.alpha / 255.0)), 4.5);
    if (p.alpha > 16) {
      EXPECT_LT(contrast(c.text, mixColor(c.under, p.color, (p.alpha - 16) / 255.0)), 4.5)
          << "a fainter plate would do";
    }
  }
}

// The picture under a text is judged by its brightest tenth for a light text
// (a bright patch is where it cannot be read), by its darkest for a dark one.
TEST(TextOverPicture, TheBrightestTenthUnderTheTextDecides) {
  const int w = 100, h = 20;
  std::vector<std::uint8_t> px(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t v = x >= 80 ? 0xFF : 0x20;  // a white fifth on the right
      std::uint8_t* p = &px[(y * w + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  EXPECT_EQ(PictureUnder(px.data(), w, h, Box{0, 0, w, h}, true), kWhite);
  EXPECT_EQ(PictureUnder(px.data(), w, h, Box{0, 0, w, h}, false), Hex(0x202020));
  EXPECT_EQ(PictureUnder(px.data(), w, h, Box{0, 0, 60, h}, true), Hex(0x202020))
      << "the white part is not under this text";
  EXPECT_EQ(PictureUnder(px.data(), w, h, Box{90, 5, 50, 50}, false), kWhite) << "clipped";
  EXPECT_EQ(PictureUnder(px.data(), w, h, Box{200, 0, 10, 10}, true), kBackgroundColor);
  // Together: the light subtitle over this picture gets a plate.
  EXPECT_GT(plateUnder(Hex(0x9BA6B8), PictureUnder(px.data(), w, h, Box{0, 0, w, h}, true)).alpha,
            0);
}

// Dark captions on light fills (play, update, the primary Save) are drawn
// heavier; light captions on dark fills and disabled buttons are not.
TEST(ButtonCaption, DarkOnALightFillIsDrawnHeavier) {
  Theme theme;
  struct Case {
    const char* kind;
    bool primary;
    unsigned state;
    bool dark;
  } cases[] = {
      {"play", false, 0, true},   {"update", false, 0, true},       {"", true, 0, true},
      {"", false, 0, false},      {"danger", false, 0, false},      {"link", false, 0, false},
      {"check", false, 0, false}, {"", true, kItemDisabled, false},
  };
  for (const Case& c : cases) {
    ButtonInput in;
    in.kind = c.kind;
    in.primary = c.primary;
    in.itemState = c.state;
    EXPECT_EQ(buttonLook(theme, in).darkCaption, c.dark)
        << "kind '" << c.kind << "' primary " << c.primary;
  }
}

TEST(RoundedFill, CornerCoverageOfTheTopLeftCorner) {
  const int expected[] = {0, 0, 2, 28, 51, 63, 64};
  for (int j = 0; j < 7; ++j)
    EXPECT_EQ(cornerCoverage(0, j, 40, 40, 6), expected[j]) << "column " << j;
  // The four corners are mirror images.
  EXPECT_EQ(cornerCoverage(0, 39 - 3, 40, 40, 6), 28);
  EXPECT_EQ(cornerCoverage(39, 3, 40, 40, 6), 28);
}

TEST(RoundedFill, PremultipliedPixelsWithTheRowColour) {
  const int w = 40, h = 40;
  std::vector<std::uint8_t> px(w * h * 4);
  fillRoundedBGRA(px.data(), w, h, Hex(0xFF0000), Hex(0x0000FF), 6);
  auto at = [&](int i, int j) { return &px[(i * w + j) * 4]; };
  // Row 0, column 2: 2 of 64 samples covered.
  EXPECT_EQ(at(0, 2)[3], 8);
  EXPECT_EQ(at(0, 0)[3], 0);
  // Outside the corner squares: opaque, the row's colour exactly.
  EXPECT_EQ(at(0, 20)[0], 0x00);
  EXPECT_EQ(at(0, 20)[2], 0xFF);
  EXPECT_EQ(at(0, 20)[3], 255);
  EXPECT_EQ(at(39, 20)[0], 0xFF);
  EXPECT_EQ(at(39, 20)[2], 0x00);
  // Half-way down: round(255 × 20 / 39) of blue.
  EXPECT_EQ(at(20, 20)[0], 131);
  EXPECT_EQ(at(20, 20)[2], 124);
}

TEST(RoundedFill, RadiusIsClampedToHalfTheHeight) {
  // 10 × 4 with corner 12 (radius 6): the radius becomes 2.
  std::vector<std::uint8_t> clamped(10 * 4 * 4), two(10 * 4 * 4);
  fillRoundedBGRA(clamped.data(), 10, 4, kWhite, kWhite, 6);
  fillRoundedBGRA(two.data(), 10, 4, kWhite, kWhite, 2);
  EXPECT_EQ(clamped, two);
  EXPECT_EQ(clamped[(1 * 10 + 5) * 4 + 3], 255);
  EXPECT_LT(clamped[3], 255);
}

struct lookCase {
  const char* name;
  const char* kind;
  unsigned state;
  bool running;
  double hover;
  Color top, bottom, border, text;
  int width;
};

class ButtonLooks : public ::testing::TestWithParam<lookCase> {};

TEST_P(ButtonLooks, ColoursAndBorder) {
  const lookCase& c = GetParam();
  Theme theme = Defaults().Theme;
  ButtonLook look = buttonLook(theme, {c.kind, false, c.state, c.hover, c.running});
  EXPECT_EQ(look.top, c.top);
  EXPECT_EQ(look.bottom, c.bottom);
  EXPECT_EQ(look.border, c.border);
  EXPECT_EQ(look.text, c.text);
  EXPECT_EQ(look.borderWidth, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    ButtonLooks,
    ::testing::Values(lookCase{"PlainAtRest", "", 0, false, 0, Hex(0x404040), Hex(0x2A2A2A),
                               Hex(0x5B5B5B), kTextColor, 1},
                      lookCase{"PlayAtRestReadsDark", "play", 0, false, 0, Hex(0xFFB74C),
                               Hex(0xE58026), Hex(0xFFD596), Hex(0x24172D), 1},
                      // ODS_DISABLED (0x4): grey whether or not an operation runs.
                      lookCase{"DisabledPlay", "play", kItemDisabled, false, 1, Hex(0x282828),
                               Hex(0x222222), Hex(0x3A3A3A), Hex(0x6A6A6A), 1},
                      lookCase{"DisabledDangerIdle", "danger", kItemDisabled, false, 0,
                               Hex(0x282828), Hex(0x222222), Hex(0x3A3A3A), Hex(0x6A6A6A), 1},
                      lookCase{"DisabledDangerRunning", "danger", kItemDisabled, true, 0,
                               Hex(0x282828), Hex(0x222222), Hex(0x3A3A3A), Hex(0x6A6A6A), 1},
                      lookCase{"DangerRunning", "danger", 0, true, 0, Hex(0xA9354C), Hex(0x6F1F33),
                               Hex(0xF48EA3), Hex(0xFFEFF2), 1},
                      // ODS_SELECTED (0x1): pushed, darker, border towards the hover border.
                      lookCase{"PressedPlain", "", kItemSelected, false, 0, Hex(0x363636),
                               Hex(0x232323), Hex(0xB493CE), kTextColor, 1},
                      // Focus without ODS_NOFOCUSRECT: a 2-pixel border mixed towards #DAABFF.
                      lookCase{"FocusedPlain", "", kItemFocus, false, 0, Hex(0x404040),
                               Hex(0x2A2A2A), Hex(0xAE8FC6), kTextColor, 2},
                      lookCase{"FocusRectHidden", "", kItemFocus | kItemNoFocusRect, false, 0,
                               Hex(0x404040), Hex(0x2A2A2A), Hex(0x5B5B5B), kTextColor, 1},
                      lookCase{"HoveredPlain", "", 0, false, 1, Hex(0x8B46CF), Hex(0x512585),
                               Hex(0xDAABFF), kTextColor, 1},
                      // The play border grows with the hover: round(2v) + 1.
                      lookCase{"PlayHalfHovered", "play", 0, false, 0.5, Hex(0xC57F8E),
                               Hex(0x9B5356), Hex(0xEDC0CB), Hex(0x14111A), 2},
                      lookCase{"LinkKeepsItsTextColour", "link", 0, false, 0, Hex(0x493159),
                               Hex(0x2B1D39), Hex(0xB08AC6), Hex(0xF8EDFF), 3},
                      // A check button rests on the background without a frame; hover tints
                      // its row (30 % of the hover fill) and lights the frame, focus draws
                      // the same 2-pixel ring as on the other buttons.
                      lookCase{"CheckAtRest", "check", 0, false, 0, Hex(0x242424), Hex(0x242424),
                               Hex(0x242424), kTextColor, 1},
                      lookCase{"CheckHovered", "check", 0, false, 1, Hex(0x432E57), Hex(0x322441),
                               Hex(0xDAABFF), kTextColor, 1},
                      lookCase{"CheckHalfHovered", "check", 0, false, 0.5, Hex(0x33293E),
                               Hex(0x2B2433), Hex(0x7F6892), kTextColor, 1},
                      lookCase{"CheckFocused", "check", kItemFocus, false, 0, Hex(0x242424),
                               Hex(0x242424), Hex(0x9A7CB2), kTextColor, 2},
                      lookCase{"CheckFocusRectHidden", "check", kItemFocus | kItemNoFocusRect,
                               false, 0, Hex(0x242424), Hex(0x242424), Hex(0x242424), kTextColor,
                               1},
                      lookCase{"CheckDisabledHovered", "check", kItemDisabled, false, 1,
                               Hex(0x242424), Hex(0x242424), Hex(0x242424), Hex(0x6A6A6A), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The box of a check button is lit by hover and focus as its frame is.
TEST(ButtonLooks, TheCheckBoxBorderFollowsHoverAndFocus) {
  Theme theme = Defaults().Theme;
  struct Case {
    const char* name;
    unsigned state;
    double hover;
    Color box;
  } cases[] = {
      {"at rest", 0, 0, kLineColor},
      {"half hovered", 0, 0.5, Hex(0x8F78A2)},
      {"hovered", 0, 1, Hex(0xDAABFF)},
      {"focused", kItemFocus, 0, Hex(0xA687BE)},
      {"focused and hovered", kItemFocus, 1, Hex(0xDAABFF)},
      {"disabled", kItemDisabled | kItemFocus, 1, Hex(0x3A3A3A)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buttonLook(theme, {"check", false, c.state, c.hover, false}).box, c.box);
  }
  // High contrast: the box takes the border the system's colours give.
  ButtonInput in{"check", false, kItemFocus, 0, false};
  in.highContrast = true;
  in.systemText = Hex(0xFFFFFF);
  in.systemHighlight = Hex(0x1AEBFF);
  EXPECT_EQ(buttonLook(theme, in).box, Hex(0x1AEBFF));
  in.itemState = 0;
  EXPECT_EQ(buttonLook(theme, in).box, Hex(0xFFFFFF));
}

// What a screen reader is told of a check button: ticked or not, and
// focusable and focused, or unavailable while disabled.
TEST(ButtonLooks, ACheckButtonTellsAScreenReaderItsState) {
  struct Case {
    bool checked, focused, enabled;
    unsigned state;
  } cases[] = {
      {false, false, true, 0x100000}, {true, false, true, 0x100010}, {true, true, true, 0x100014},
      {false, true, true, 0x100004},  {true, false, false, 0x11},    {false, true, false, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.checked << c.focused << c.enabled);
    EXPECT_EQ(checkButtonState(c.checked, c.focused, c.enabled), c.state);
  }
  EXPECT_EQ(kRoleCheckButton, 0x2C);
}

TEST(ButtonLooks, BitsTheButtonControlNeverSetsChangeNothing) {
  Theme theme = Defaults().Theme;
  ButtonLook rest = buttonLook(theme, {"play", false, 0, 0, false});
  ButtonLook odd = buttonLook(theme, {"play", false, 0x0040 | 0x0008, 0, false});
  EXPECT_EQ(odd.top, rest.top);
  EXPECT_FALSE(odd.pressed);
  EXPECT_FALSE(odd.disabled);
}

TEST(ButtonLooks, PrimaryLookFollowsTheAccent) {
  Theme theme = Defaults().Theme;
  theme.Accent.Color = "000000";
  ButtonLook look = buttonLook(theme, {"tab", true, 0, 0, false});
  EXPECT_EQ(look.top, Hex(0x141414));
  EXPECT_EQ(look.border, Hex(0x595959));
  // Its dark text does not read on black: white instead.
  EXPECT_EQ(look.text, kWhite);
}

TEST(ButtonLooks, HighContrastUsesTheSystemColours) {
  Theme theme = Defaults().Theme;
  ButtonInput in{"play", false, 0, 0, false};
  in.highContrast = true;
  in.systemFace = kBlack;
  in.systemText = kWhite;
  in.systemGrayText = Hex(0x3FF23F);
  in.systemHighlight = Hex(0x1AEBFF);
  ButtonLook look = buttonLook(theme, in);
  EXPECT_EQ(look.top, kBlack);
  EXPECT_EQ(look.text, kWhite);
  EXPECT_EQ(look.border, kWhite);
  in.itemState = kItemDisabled;
  EXPECT_EQ(buttonLook(theme, in).text, Hex(0x3FF23F));
  in.itemState = kItemFocus;
  EXPECT_EQ(buttonLook(theme, in).border, Hex(0x1AEBFF));
}

TEST(Hover, EasesOutAndStopsExactlyAtTheTarget) {
  using namespace std::chrono;
  steady_clock::time_point t{};
  HoverAnimation hover([&] { return t; });
  EXPECT_TRUE(hover.hoverTo(7, 1));
  EXPECT_FALSE(hover.hoverTo(7, 1));  // already on its way
  t += milliseconds(70);
  EXPECT_EQ(hover.animate(), std::vector<int>{7});
  EXPECT_DOUBLE_EQ(hover.value(7), 0.75);  // 1 − (1 − 0.5)²
  EXPECT_TRUE(hover.moving());
  t += milliseconds(70);
  hover.animate();
  EXPECT_EQ(hover.value(7), 1.0);
  EXPECT_FALSE(hover.moving());
  EXPECT_TRUE(hover.animate().empty());
}

TEST(Hover, LeavingMidWayStartsBackFromTheCurrentValue) {
  using namespace std::chrono;
  steady_clock::time_point t{};
  HoverAnimation hover([&] { return t; });
  hover.hoverTo(3, 1);
  t += milliseconds(70);
  hover.animate();
  EXPECT_TRUE(hover.hoverTo(3, 0));
  t += milliseconds(70);
  hover.animate();
  EXPECT_DOUBLE_EQ(hover.value(3), 0.75 - 0.75 * 0.75);
  t += milliseconds(200);
  hover.animate();
  EXPECT_EQ(hover.value(3), 0.0);
  hover.drop(3);
  EXPECT_EQ(hover.value(3), 0.0);
  EXPECT_FALSE(hover.moving());
}

}  // namespace
}  // namespace kestrune::ui
