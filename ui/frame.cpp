/*
 * Implements the frame logic declared in the header. It picks between the window manager's corners
 * and the layered frame, derives scaled sizes and the caption's button, icon and title rectangles,
 * turns the coverage mask into a region block, and finishes the layer's premultiplied pixels. Hit
 * testing reads a windowCorners record filled at render time. frameMouseMessage changes only that
 * record's hover and pressed fields and returns flags that the window procedure carries out. A
 * press on a caption button takes capture, and only a release over the same button yields a system
 * command.
 */
#include "ui/frame.h"

#include <algorithm>
#include <cstring>

#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

// Rounded corners are drawn by the window manager from this build on.
constexpr std::uint32_t kRoundedCornersBuild = 22000;
// The region header's type field, written second in the block right after the header size.
constexpr std::uint32_t kRegionRectangles = 1;  // RDH_RECTANGLES
// Header size in bytes: four 32-bit fields plus the 16-byte bounds rectangle, 4×4 + 16 = 32.
constexpr std::uint32_t kRegionHeaderSize = 32;

// Only these three codes are stored in hover and pressed; every other code is kept there as 0.
bool isCaptionButton(int code) {
  return code == kHitMinButton || code == kHitMaxButton || code == kHitClose;
}

// Appends v as four little-endian bytes, low byte first, through the unsigned bit pattern so
// negative values keep their two's-complement form; 32 becomes 20 00 00 00.
void putInt(std::vector<std::uint8_t>& out, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// Writes 16 bytes in left, top, right, bottom order, which matches the per-rectangle size of 16
// used in the header.
void putRect(std::vector<std::uint8_t>& out, const FrameRect& r) {
  putInt(out, r.left);
  putInt(out, r.top);
  putInt(out, r.right);
  putInt(out, r.bottom);
}

}  // namespace

FrameChoice frameChoiceFromText(std::string_view text) {
  if (text == "layered")
    return FrameChoice::kLayered;
  if (text == "native")
    return FrameChoice::kNative;
  if (text == "layered-fail")
    return FrameChoice::kLayeredFailing;
  return FrameChoice::kAuto;
}

// A forced choice skips all system checks. Under kAuto the checks run in a fixed order and the
// first one that fails names the reason, so a Wine system with an old build reports "wine".
FrameDecision chooseFramePath(FrameChoice choice, const FrameSystem& system) {
  switch (choice) {
    case FrameChoice::kLayered:
    case FrameChoice::kLayeredFailing:
      return {false, "forced"};
    case FrameChoice::kNative:
      return {true, "forced"};
    case FrameChoice::kAuto:
      break;
  }
  if (!system.attributes)
    return {false, "no-attributes"};
  if (!system.cornerAccepted)
    return {false, "refused"};
  if (system.wine)
    return {false, "wine"};
  if (!system.composition)
    return {false, "no-composition"};
  // Build 21999 gives "old-build"; build 22000 or later, with every earlier check passing, gives
  // the native path.
  if (system.build < kRoundedCornersBuild)
    return {false, "old-build"};
  return {true, "rounded"};
}

// A maximised window gets square corners, so its radius is 0.
int frameRadius(double scale, bool maximized) {
  return maximized ? 0 : Scaled(10, scale);
}

int frameResizeBorder(double scale) {
  return Scaled(5, scale);
}

int captionButtonWidth(double scale) {
  return Scaled(44, scale);
}

CaptionLayout captionLayout(int width, const FrameRect& client, double s) {
  CaptionLayout out;
  const int c = Scaled(1, s);
  // Keeps at least c, or the client's right margin if that is wider. With c = 1, width 1000 and
  // client.right 992, right is 992.
  const int right = width - std::max(c, width - client.right);
  const int top = std::max(c, client.left);
  const int bottom = client.top;
  const int bw = captionButtonWidth(s);
  for (int i = 0; i < 3; ++i) {
    // Buttons are packed against right, so close (i = 2) ends there. With bw 44 and right 992 the
    // buttons start at 860, 904 and 948.
    int left = right - (3 - i) * bw;
    out.buttons[static_cast<std::size_t>(i)] = FrameRect{left, top, left + bw, bottom};
  }
  const int size = Scaled(16, s);
  const int x = std::max(client.left, Scaled(10, s));
  // Centres the icon in the caption band; integer division puts an odd leftover pixel below the
  // icon.
  const int y = top + (bottom - top - size) / 2;
  out.icon = FrameRect{x, y, x + size, y + size};
  const int titleLeft = x + size + Scaled(8, s);
  const int titleRight = out.buttons[0].left - Scaled(8, s);
  // When the buttons crowd the title, titleRight falls below titleLeft and the max yields a
  // zero-width rectangle rather than an inverted one.
  out.title = FrameRect{titleLeft, top, std::max(titleLeft, titleRight), bottom};
  return out;
}

// Any index other than 0 or 1 gets the close glyph.
char16_t captionGlyph(int index, bool maximized) {
  switch (index) {
    case 0:
      return kMinimizeGlyph;
    case 1:
      return maximized ? kRestoreGlyph : kMaximizeGlyph;
    default:
      return kCloseGlyph;
  }
}

// Clamping maps out-of-range indices to minimise or close. A button is filled only while hovered,
// and darkened by 20 % black when it is also pressed. Pressed without hover returns nothing, so a
// press dragged off its button draws plain.
std::optional<Color> captionButtonFill(int index, int hover, int pressed) {
  static constexpr int codes[] = {kHitMinButton, kHitMaxButton, kHitClose};
  const int code = codes[std::clamp(index, 0, 2)];
  if (hover != code)
    return std::nullopt;
  Color fill = code == kHitClose ? kCloseHoverColor : kCaptionHoverColor;
  return pressed == code ? mixColor(fill, kBlack, 0.2) : fill;
}

// Two rectangles give 32 + 2 × 16 = 64 bytes; reserve sizes the buffer exactly.
std::vector<std::uint8_t> RegionData::block() const {
  std::vector<std::uint8_t> out;
  out.reserve(kRegionHeaderSize + rects.size() * 16);
  putInt(out, static_cast<std::int32_t>(kRegionHeaderSize));
  putInt(out, static_cast<std::int32_t>(kRegionRectangles));
  putInt(out, static_cast<std::int32_t>(rects.size()));
  putInt(out, static_cast<std::int32_t>(rects.size() * 16));
  putRect(out, bounds);
  for (const auto& r : rects)
    putRect(out, r);
  return out;
}

RegionData opaqueRegionData(const std::uint8_t* mask, int w, int h) {
  RegionData out;
  // Negative sizes are clamped so the bounds never invert. A null mask or an empty size yields the
  // bounds with no rectangles.
  out.bounds = FrameRect{0, 0, std::max(w, 0), std::max(h, 0)};
  if (!mask || w <= 0 || h <= 0)
    return out;
  for (int y = 0; y < h; ++y) {
    // The mask is row-major with w bytes per row; only 255 counts, so partly covered edge pixels
    // stay outside the region.
    const std::uint8_t* row = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x) {
      if (row[x] == 255) {
        if (first < 0)
          first = x;
        last = x;
      }
    }
    if (first < 0)
      continue;
    if (!out.rects.empty()) {
      FrameRect& above = out.rects.back();
      // Merges only with the last rectangle, when left and right match and it ends exactly at this
      // row. Rows 3 and 4 both spanning 0..9 become {0, 3, 10, 5}; a skipped transparent row
      // breaks the chain because bottom no longer equals y.
      if (above.left == first && above.right == last + 1 && above.bottom == y) {
        above.bottom = y + 1;
        continue;
      }
    }
    out.rects.push_back(FrameRect{first, y, last + 1, y + 1});
  }
  return out;
}

// bgra holds w × h pixels of four bytes each and uses the same index as mask.
void finishLayerPixels(std::uint8_t* bgra,
                       int w,
                       int h,
                       const std::uint8_t* mask,
                       const FrameRect& client) {
  if (!bgra || !mask)
    return;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::size_t i =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      std::uint8_t* p = bgra + i * 4;
      if (client.contains(x, y)) {
        std::memset(p, 0, 4);
        continue;
      }
      const std::uint8_t a = mask[i];
      // With alpha 128, a blue of 200 is cut to 128.
      p[0] = std::min(p[0], a);
      p[1] = std::min(p[1], a);
      p[2] = std::min(p[2], a);
      p[3] = a;
    }
  }
}

// Corner squares are tested before edges, so a point in both border strips gets the diagonal code.
// A maximised window has no resize border.
std::optional<int> roundedWindowHitTest(const windowCorners& c, int x, int y) {
  if (c.native || !c.applied || !c.layer)
    return std::nullopt;
  const int w = c.width, h = c.height;
  if (x < 0 || y < 0 || x >= w || y >= h)
    return std::nullopt;
  if (!c.maximized) {
    const int b = frameResizeBorder(c.scale);
    // If b is 5 and w is 800, the point (797, 2) answers kHitTopRight.
    if (x < b && y < b)
      return kHitTopLeft;
    if (y < b && x >= w - b)
      return kHitTopRight;
    if (y >= h - b && x < b)
      return kHitBottomLeft;
    if (y >= h - b && x >= w - b)
      return kHitBottomRight;
    if (x < b)
      return kHitLeft;
    if (x >= w - b)
      return kHitRight;
    if (y < b)
      return kHitTop;
    if (y >= h - b)
      return kHitBottom;
  }
  // Comes after the border tests, so the side and bottom borders around the client area still
  // resize.
  if (y >= c.client.top)
    return kHitClient;
  static constexpr int codes[] = {kHitMinButton, kHitMaxButton, kHitClose};
  // c.buttons and codes share the order minimise, maximise, close.
  for (std::size_t i = 0; i < c.buttons.size(); ++i) {
    if (c.buttons[i].contains(x, y))
      return codes[i];
  }
  // The leftmost 26 scaled pixels past the client's left edge, outside the buttons, open the
  // system menu.
  if (x < Scaled(26, c.scale) + c.client.left)
    return kHitSysMenu;
  return kHitCaption;
}

FrameMouseResult frameMouseMessage(windowCorners& c, FrameMouse event, int code) {
  FrameMouseResult r;
  if (c.native || !c.layer || !c.applied)
    return r;
  // Any non-button code collapses to 0, and a repaint is asked for only when the hovered button
  // actually changes.
  auto hoverUpdate = [&](int k) {
    if (!isCaptionButton(k))
      k = 0;
    if (k != c.hover) {
      c.hover = k;
      r.repaint = true;
    }
  };
  switch (event) {
    case FrameMouse::kNcMove:
      hoverUpdate(code);
      // Each non-client move asks for leave tracking so that WM_NCMOUSELEAVE later clears the
      // hover.
      r.trackLeave = true;
      r.consumed = true;
      break;
    case FrameMouse::kNcDown:
      // A press outside the buttons stays unconsumed, so default handling of caption drags and
      // borders goes on.
      if (!isCaptionButton(code))
        break;
      r.activate = true;
      // Setting hover together with pressed makes the button draw darkened at once.
      c.pressed = c.hover = code;
      r.capture = true;
      r.repaint = true;
      r.consumed = true;
      break;
    case FrameMouse::kMove:
      // Client-area moves only matter while a button is held.
      if (!c.pressed)
        break;
      hoverUpdate(code);
      r.consumed = true;
      break;
    case FrameMouse::kUp: {
      if (!c.pressed)
        break;
      // was is kept because pressed is cleared before the command is chosen.
      const int was = c.pressed;
      c.pressed = 0;
      r.release = true;
      r.repaint = true;
      r.consumed = true;
      // A release anywhere else still releases capture and repaints, but sends no command.
      if (code == was) {
        if (was == kHitMinButton)
          r.command = kCommandMinimize;
        else if (was == kHitMaxButton)
          r.command = c.maximized ? kCommandRestore : kCommandMaximize;
        else
          r.command = kCommandClose;
      }
      break;
    }
    case FrameMouse::kCancel:
      // Cancel drops the press without a command and leaves hover as it is.
      if (c.pressed) {
        c.pressed = 0;
        r.repaint = true;
      }
      break;
    case FrameMouse::kLeave:
      // Leave clears only hover; a press in progress stays.
      if (c.hover) {
        c.hover = 0;
        r.repaint = true;
      }
      break;
  }
  return r;
}

}  // namespace kestrune::ui
