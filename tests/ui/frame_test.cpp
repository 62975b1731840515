// The custom window frame without a window: the choice of path, the
// caption layout, the window region from the frame's mask, the layer's
// pixels, hit testing (normal and maximised) and the caption buttons'
// press and release rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ui/colors.h"
#include "ui/frame.h"

namespace kestrune::ui {
namespace {

// ---- path ----

struct pathCase {
  const char* name;
  FrameChoice choice;
  FrameSystem system;
  bool native;
  const char* reason;
};

TEST(FramePath, NativeOnlyWhereTheSystemReallyRoundsCorners) {
  const FrameSystem windows11{true, true, true, false, 22621};
  const pathCase cases[] = {
      {"Windows 11", FrameChoice::kAuto, windows11, true, "rounded"},
      // Windows 10 refuses the attribute: the path most players get.
      {"Windows 10 refuses",
       FrameChoice::kAuto,
       {true, false, true, false, 19045},
       false,
       "refused"},
      // Wine answers S_OK and draws nothing.
      {"Wine accepts", FrameChoice::kAuto, {true, true, false, true, 19043}, false, "wine"},
      {"accepted, no composition",
       FrameChoice::kAuto,
       {true, true, false, false, 22621},
       false,
       "no-composition"},
      {"accepted on an old build",
       FrameChoice::kAuto,
       {true, true, true, false, 19045},
       false,
       "old-build"},
      {"no DwmSetWindowAttribute",
       FrameChoice::kAuto,
       {false, false, false, false, 7601},
       false,
       "no-attributes"},
      {"forced layered on Windows 11", FrameChoice::kLayered, windows11, false, "forced"},
      {"forced failing layer", FrameChoice::kLayeredFailing, windows11, false, "forced"},
      {"forced native on Wine",
       FrameChoice::kNative,
       {true, true, false, true, 19043},
       true,
       "forced"},
  };
  for (const auto& c : cases) {
    FrameDecision d = chooseFramePath(c.choice, c.system);
    EXPECT_EQ(d.native, c.native) << c.name;
    EXPECT_STREQ(d.reason, c.reason) << c.name;
  }
}

TEST(FramePath, SwitchTextsAndWhetherThePreferenceIsAskedFor) {
  EXPECT_EQ(frameChoiceFromText(""), FrameChoice::kAuto);
  EXPECT_EQ(frameChoiceFromText("auto"), FrameChoice::kAuto);
  EXPECT_EQ(frameChoiceFromText("Layered"), FrameChoice::kAuto);
  EXPECT_EQ(frameChoiceFromText("layered"), FrameChoice::kLayered);
  EXPECT_EQ(frameChoiceFromText("native"), FrameChoice::kNative);
  EXPECT_EQ(frameChoiceFromText("layered-fail"), FrameChoice::kLayeredFailing);
  EXPECT_TRUE(asksForNativeCorners(FrameChoice::kAuto));
  EXPECT_TRUE(asksForNativeCorners(FrameChoice::kNative));
  EXPECT_FALSE(asksForNativeCorners(FrameChoice::kLayered));
  EXPECT_FALSE(asksForNativeCorners(FrameChoice::kLayeredFailing));
}

// ---- sizes and caption ----

TEST(FrameCaption, SizesFollowTheScale) {
  EXPECT_EQ(frameRadius(1, false), 10);
  EXPECT_EQ(frameRadius(1.5, false), 15);
  EXPECT_EQ(frameRadius(1.25, false), 13);  // 12.5 rounds up
  EXPECT_EQ(frameRadius(2, true), 0);
  EXPECT_EQ(frameResizeBorder(1.5), 8);
  EXPECT_EQ(captionButtonWidth(1.5), 66);
}

TEST(FrameCaption, ButtonsIconAndTitleInWindowCoordinates) {
  // A 1040 × 690 window whose client starts 8 pixels in and 31 down.
  const FrameRect client{8, 31, 1032, 682};
  CaptionLayout at100 = captionLayout(1040, client, 1);
  EXPECT_EQ(at100.buttons[0], (FrameRect{900, 8, 944, 31}));
  EXPECT_EQ(at100.buttons[1], (FrameRect{944, 8, 988, 31}));
  EXPECT_EQ(at100.buttons[2], (FrameRect{988, 8, 1032, 31}));
  EXPECT_EQ(at100.icon, (FrameRect{10, 11, 26, 27}));
  EXPECT_EQ(at100.title, (FrameRect{34, 8, 892, 31}));

  // Client flush with the window (a frame-less window): at least one scaled
  // pixel of frame stays around the buttons.
  CaptionLayout flush = captionLayout(1560, FrameRect{0, 45, 1560, 1035}, 1.5);
  EXPECT_EQ(flush.buttons[2], (FrameRect{1492, 2, 1558, 45}));
  EXPECT_EQ(flush.buttons[0].left, 1558 - 3 * 66);
  EXPECT_EQ(flush.icon, (FrameRect{15, 11, 39, 35}));
}

TEST(FrameCaption, GlyphsAndButtonFills) {
  EXPECT_EQ(captionGlyph(0, false), u'\uE921');
  EXPECT_EQ(captionGlyph(1, false), u'\uE922');
  EXPECT_EQ(captionGlyph(1, true), u'\uE923');  // restore while maximised
  EXPECT_EQ(captionGlyph(2, true), u'\uE8BB');

  EXPECT_EQ(captionButtonFill(0, 0, 0), std::nullopt);
  EXPECT_EQ(captionButtonFill(0, kHitMinButton, 0), Hex(0x414141));
  EXPECT_EQ(captionButtonFill(1, kHitMinButton, 0), std::nullopt);
  EXPECT_EQ(captionButtonFill(2, kHitClose, 0), Hex(0xA93541));
  // Pressed and hovered: the hover colour mixed 0.2 towards black.
  EXPECT_EQ(captionButtonFill(2, kHitClose, kHitClose), mixColor(Hex(0xA93541), kBlack, 0.2));
  EXPECT_EQ(captionButtonFill(2, kHitClose, kHitClose), Hex(0x872A34));
  // Pressed but the mouse moved off: drawn plain.
  EXPECT_EQ(captionButtonFill(2, 0, kHitClose), std::nullopt);
}

// ---- region and layer pixels ----

std::vector<std::uint8_t> frameMask(int w, int h, double radius) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  fillRoundedBGRA(pixels.data(), w, h, kFrameColor, kFrameColor, radius);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < mask.size(); ++i)
    mask[i] = pixels[i * 4 + 3];
  return mask;
}

TEST(FrameRegion, RoundedWindowNeedsThirteenRectangles) {
  const int w = 1040, h = 690;
  std::vector<std::uint8_t> mask = frameMask(w, h, 10);
  RegionData r = opaqueRegionData(mask.data(), w, h);
  EXPECT_EQ(r.bounds, (FrameRect{0, 0, 1040, 690}));
  const std::vector<FrameRect> expected = {
      {9, 0, 1031, 1},     {6, 1, 1034, 2},     {4, 2, 1036, 3},     {3, 3, 1037, 4},
      {2, 4, 1038, 6},     {1, 6, 1039, 9},     {0, 9, 1040, 681},   {1, 681, 1039, 684},
      {2, 684, 1038, 686}, {3, 686, 1037, 687}, {4, 687, 1036, 688}, {6, 688, 1034, 689},
      {9, 689, 1031, 690},
  };
  EXPECT_EQ(r.rects, expected);
}

TEST(FrameRegion, MaximisedWindowIsOneRectangleAndTheBlockIsRegionData) {
  std::vector<std::uint8_t> mask = frameMask(30, 20, 0);
  RegionData r = opaqueRegionData(mask.data(), 30, 20);
  ASSERT_EQ(r.rects.size(), 1u);
  EXPECT_EQ(r.rects[0], (FrameRect{0, 0, 30, 20}));

  std::vector<std::uint8_t> block = r.block();
  ASSERT_EQ(block.size(), 48u);
  auto at = [&](std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, block.data() + offset, 4);
    return v;
  };
  EXPECT_EQ(at(0), 32);   // header size
  EXPECT_EQ(at(4), 1);    // RDH_RECTANGLES
  EXPECT_EQ(at(8), 1);    // count
  EXPECT_EQ(at(12), 16);  // bytes of rectangles
  EXPECT_EQ(at(24), 30);  // bounds right
  EXPECT_EQ(at(28), 20);  // bounds bottom
  EXPECT_EQ(at(40), 30);  // the rectangle's right
}

TEST(FrameRegion, PartlyCoveredAndEmptyRowsAndSplitRuns) {
  // Row 0 has no opaque pixel; row 1 only partial ones; rows 2 and 3 have
  // runs with a gap (the run spans the gap); row 4 differs from row 3.
  const std::uint8_t mask[5 * 4] = {
      0,   0,   0,   0,    //
      0,   128, 254, 0,    //
      0,   255, 0,   255,  //
      0,   255, 10,  255,  //
      255, 255, 255, 0,    //
  };
  RegionData r = opaqueRegionData(mask, 4, 5);
  const std::vector<FrameRect> expected = {{1, 2, 4, 4}, {0, 4, 3, 5}};
  EXPECT_EQ(r.rects, expected);
  EXPECT_TRUE(opaqueRegionData(mask, 4, 1).rects.empty());
}

TEST(FrameLayer, ClientClearedAndFrameAlphaRestored) {
  const int w = 4, h = 3;
  // GDI text left colour with alpha 0; the mask says what the frame covers.
  std::vector<std::uint8_t> px(w * h * 4, 0);
  for (int i = 0; i < w * h; ++i) {
    px[i * 4 + 0] = 0xEC;
    px[i * 4 + 1] = 0xEC;
    px[i * 4 + 2] = 0xEC;
    px[i * 4 + 3] = 0;
  }
  const std::uint8_t mask[w * h] = {
      64,  255, 255, 64,   //
      255, 255, 255, 255,  //
      255, 255, 255, 255,
  };
  finishLayerPixels(px.data(), w, h, mask, FrameRect{1, 1, 3, 3});
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &px[(y * w + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(1, 1), (std::vector<int>{0, 0, 0, 0}));  // client: fully clear
  EXPECT_EQ(pixel(2, 2), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(1, 0), (std::vector<int>{0xEC, 0xEC, 0xEC, 255}));
  // A corner pixel stays a valid premultiplied one: no channel above alpha.
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{64, 64, 64, 64}));
  EXPECT_EQ(pixel(3, 2), (std::vector<int>{0xEC, 0xEC, 0xEC, 255}));
}

// ---- hit testing ----

windowCorners layeredWindow(double scale, bool maximized) {
  windowCorners c;
  c.applied = true;
  c.layer = reinterpret_cast<void*>(1);
  c.scale = scale;
  c.maximized = maximized;
  c.width = 1040;
  c.height = 690;
  c.client = FrameRect{8, 31, 1032, 682};
  c.buttons = captionLayout(c.width, c.client, scale).buttons;
  return c;
}

struct hitCase {
  int x, y;
  int normal;     // the answer on a normal window
  int maximized;  // the answer on a maximised one
};

TEST(FrameHitTest, TableNormalAndMaximised) {
  const hitCase cases[] = {
      {3, 300, kHitLeft, kHitClient},
      {2, 2, kHitTopLeft, kHitSysMenu},
      {1037, 2, kHitTopRight, kHitCaption},
      {2, 687, kHitBottomLeft, kHitClient},
      {1039, 689, kHitBottomRight, kHitClient},
      {1036, 300, kHitRight, kHitClient},
      {500, 4, kHitTop, kHitCaption},
      {500, 686, kHitBottom, kHitClient},
      {500, 31, kHitClient, kHitClient},  // the client's first row
      {500, 30, kHitCaption, kHitCaption},
      {33, 20, kHitSysMenu, kHitSysMenu},  // 26 + client left
      {34, 20, kHitCaption, kHitCaption},
      {900, 20, kHitMinButton, kHitMinButton},
      {943, 20, kHitMinButton, kHitMinButton},
      {944, 20, kHitMaxButton, kHitMaxButton},
      {1031, 20, kHitClose, kHitClose},
      {1035, 20, kHitRight, kHitCaption},  // right of the buttons
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundedWindowHitTest(layeredWindow(1, false), c.x, c.y), c.normal)
        << c.x << "," << c.y;
    EXPECT_EQ(roundedWindowHitTest(layeredWindow(1, true), c.x, c.y), c.maximized)
        << c.x << "," << c.y << " maximised";
  }
}

TEST(FrameHitTest, BorderScalesAndNoAnswerOutsideTheFrame) {
  // At 150 % the resize border is 8 pixels.
  EXPECT_EQ(roundedWindowHitTest(layeredWindow(1.5, false), 7, 300), kHitLeft);
  EXPECT_EQ(roundedWindowHitTest(layeredWindow(1, false), 7, 300), kHitClient);

  windowCorners c = layeredWindow(1, false);
  EXPECT_EQ(roundedWindowHitTest(c, -1, 300), std::nullopt);
  EXPECT_EQ(roundedWindowHitTest(c, 1040, 300), std::nullopt);
  EXPECT_EQ(roundedWindowHitTest(c, 500, 690), std::nullopt);
  c.native = true;
  EXPECT_EQ(roundedWindowHitTest(c, 3, 300), std::nullopt);
  c = layeredWindow(1, false);
  c.applied = false;
  EXPECT_EQ(roundedWindowHitTest(c, 3, 300), std::nullopt);
  c = layeredWindow(1, false);
  c.layer = nullptr;
  EXPECT_EQ(roundedWindowHitTest(c, 3, 300), std::nullopt);
}

// ---- caption buttons ----

TEST(FrameMouse, ReleasingOutsideCloseSendsNoClose) {
  windowCorners c = layeredWindow(1, false);
  FrameMouseResult down = frameMouseMessage(c, FrameMouse::kNcDown, kHitClose);
  EXPECT_TRUE(down.consumed && down.activate && down.capture && down.repaint);
  EXPECT_EQ(c.pressed, kHitClose);
  EXPECT_EQ(c.hover, kHitClose);
  // Dragged off the button: no longer hovered, still pressed.
  FrameMouseResult off = frameMouseMessage(c, FrameMouse::kMove, kHitCaption);
  EXPECT_TRUE(off.consumed && off.repaint);
  EXPECT_EQ(c.hover, 0);
  EXPECT_EQ(c.pressed, kHitClose);
  FrameMouseResult up = frameMouseMessage(c, FrameMouse::kUp, kHitCaption);
  EXPECT_TRUE(up.consumed && up.release && up.repaint);
  EXPECT_EQ(up.command, 0u);
  EXPECT_EQ(c.pressed, 0);
  // Released on another caption button: still nothing.
  frameMouseMessage(c, FrameMouse::kNcDown, kHitClose);
  EXPECT_EQ(frameMouseMessage(c, FrameMouse::kUp, kHitMinButton).command, 0u);
}

struct pressCase {
  int code;
  bool maximized;
  unsigned command;
};

TEST(FrameMouse, ReleasingOnThePressedButtonSendsItsCommand) {
  const pressCase cases[] = {
      {kHitClose, false, kCommandClose},
      {kHitMinButton, false, kCommandMinimize},
      {kHitMaxButton, false, kCommandMaximize},
      {kHitMaxButton, true, kCommandRestore},
  };
  for (const auto& p : cases) {
    windowCorners c = layeredWindow(1, p.maximized);
    frameMouseMessage(c, FrameMouse::kNcDown, p.code);
    FrameMouseResult up = frameMouseMessage(c, FrameMouse::kUp, p.code);
    EXPECT_EQ(up.command, p.command) << p.code;
    EXPECT_TRUE(up.release);
  }
  EXPECT_EQ(kCommandClose, 0xF060u);    // SC_CLOSE
  EXPECT_EQ(kCommandRestore, 0xF120u);  // SC_RESTORE
}

TEST(FrameMouse, HoverLeaveCancelAndWhatIsLeftToTheSystem) {
  windowCorners c = layeredWindow(1, false);
  FrameMouseResult move = frameMouseMessage(c, FrameMouse::kNcMove, kHitMaxButton);
  EXPECT_TRUE(move.consumed && move.trackLeave && move.repaint);
  EXPECT_EQ(c.hover, kHitMaxButton);
  // The same button again needs no repaint; the caption is no button.
  EXPECT_FALSE(frameMouseMessage(c, FrameMouse::kNcMove, kHitMaxButton).repaint);
  EXPECT_TRUE(frameMouseMessage(c, FrameMouse::kNcMove, kHitCaption).repaint);
  EXPECT_EQ(c.hover, 0);

  // A press on the caption or a border is the system's: moving, sizing.
  EXPECT_FALSE(frameMouseMessage(c, FrameMouse::kNcDown, kHitCaption).consumed);
  EXPECT_FALSE(frameMouseMessage(c, FrameMouse::kNcDown, kHitLeft).consumed);
  // Client moves and releases without a pressed button are the window's.
  EXPECT_FALSE(frameMouseMessage(c, FrameMouse::kMove, kHitClient).consumed);
  EXPECT_FALSE(frameMouseMessage(c, FrameMouse::kUp, kHitClient).consumed);

  frameMouseMessage(c, FrameMouse::kNcDown, kHitMinButton);
  FrameMouseResult cancel = frameMouseMessage(c, FrameMouse::kCancel, 0);
  EXPECT_FALSE(cancel.consumed);
  EXPECT_TRUE(cancel.repaint);
  EXPECT_EQ(c.pressed, 0);
  // After a cancelled press the release sends nothing.
  EXPECT_EQ(frameMouseMessage(c, FrameMouse::kUp, kHitMinButton).command, 0u);

  FrameMouseResult leave = frameMouseMessage(c, FrameMouse::kLeave, 0);
  EXPECT_FALSE(leave.consumed);
  EXPECT_TRUE(leave.repaint);
  EXPECT_EQ(c.hover, 0);
}

TEST(FrameMouse, NothingWithoutAnAppliedLayer) {
  windowCorners native = layeredWindow(1, false);
  native.native = true;
  windowCorners noRegion = layeredWindow(1, false);
  noRegion.applied = false;
  for (windowCorners* c : {&native, &noRegion}) {
    EXPECT_FALSE(frameMouseMessage(*c, FrameMouse::kNcDown, kHitClose).consumed);
    EXPECT_EQ(c->pressed, 0);
    EXPECT_FALSE(frameMouseMessage(*c, FrameMouse::kNcMove, kHitClose).consumed);
  }
}

}  // namespace
}  // namespace kestrune::ui
