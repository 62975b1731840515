// The dark rounded window frame, as plain logic: which path the window
// takes (the window manager's own rounded corners, or a layered frame window
// drawn by us), the frame's sizes and caption layout, the window region built
// from the frame's coverage mask, hit testing of the frame, and the press and
// release rules of its caption buttons. The Win32 layer (ui/win32/frame.h)
// carries these out on the real window; the tests check them without one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/colors.h"

namespace kestrune::ui {

// Hit-test codes, with the values WM_NCHITTEST answers carry.
inline constexpr int kHitNowhere = 0;
inline constexpr int kHitClient = 1;
inline constexpr int kHitCaption = 2;
inline constexpr int kHitSysMenu = 3;
inline constexpr int kHitMinButton = 8;
inline constexpr int kHitMaxButton = 9;
inline constexpr int kHitLeft = 10;
inline constexpr int kHitRight = 11;
inline constexpr int kHitTop = 12;
inline constexpr int kHitTopLeft = 13;
inline constexpr int kHitTopRight = 14;
inline constexpr int kHitBottom = 15;
inline constexpr int kHitBottomLeft = 16;
inline constexpr int kHitBottomRight = 17;
inline constexpr int kHitClose = 20;

// System commands the caption buttons send (WM_SYSCOMMAND).
inline constexpr unsigned kCommandMinimize = 0xF020;
inline constexpr unsigned kCommandMaximize = 0xF030;
inline constexpr unsigned kCommandClose = 0xF060;
inline constexpr unsigned kCommandRestore = 0xF120;

// The frame's fixed colours.
inline constexpr Color kFrameColor = Hex(0x202020);
inline constexpr Color kFrameBorderColor = Hex(0x383838);
inline constexpr Color kCaptionHoverColor = Hex(0x414141);
inline constexpr Color kCloseHoverColor = Hex(0xA93541);

// The caption glyphs of the symbol font, and the font itself.
inline constexpr const char* kCaptionGlyphFace = "Segoe MDL2 Assets";
inline constexpr double kCaptionGlyphSize = 11;
inline constexpr char16_t kMinimizeGlyph = u'\uE921';
inline constexpr char16_t kMaximizeGlyph = u'\uE922';
inline constexpr char16_t kRestoreGlyph = u'\uE923';
inline constexpr char16_t kCloseGlyph = u'\uE8BB';

// The environment variable that chooses the frame path: unset or "auto"
// lets the system decide; "layered" forces the frame window (the path most
// players get, so that tests run it anywhere); "native" forces the window
// manager's corners; "layered-fail" forces the frame window and makes its
// layered update fail, to exercise the fall-back to the system frame.
inline constexpr const char* kFrameVariable = "KESTRUNE_FRAME";

// A rectangle in device pixels, right and bottom exclusive.
struct FrameRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const FrameRect&) const = default;
};

// The state of the custom frame of the main window.
struct windowCorners {
  // The window manager draws rounded corners itself; no layer is used.
  bool native = false;
  // The rounded region is set on the main window.
  bool applied = false;
  // A frame operation runs: messages it causes must not start another.
  bool updating = false;
  // The custom frame failed or the window goes away: nothing more is tried.
  bool disabled = false;
  // A caption redraw has been posted and not yet done.
  bool repaintPending = false;
  // The main window's size, scale and maximised state at the last render.
  int width = 0;
  int height = 0;
  double scale = 0;
  bool maximized = false;
  // The frame layer window (opaque here), or null.
  void* layer = nullptr;
  // The client area in window coordinates.
  FrameRect client;
  // Minimise, maximise and close buttons in window coordinates.
  std::array<FrameRect, 3> buttons{};
  // The caption button under the mouse and the one being pressed (8, 9, 20, or 0).
  int hover = 0;
  int pressed = 0;
  // The window is active: the title is drawn in the text colour.
  bool active = true;
};

// How the frame path is chosen.
enum class FrameChoice { kAuto, kLayered, kNative, kLayeredFailing };

// kAuto for "" and "auto" and anything not understood.
FrameChoice frameChoiceFromText(std::string_view text);

// What the system does about rounded corners.
struct FrameSystem {
  // dwmapi exports DwmSetWindowAttribute.
  bool attributes = false;
  // Setting the rounded-corner preference returned success.
  bool cornerAccepted = false;
  // The window manager composes windows (DwmIsCompositionEnabled).
  bool composition = false;
  // Wine: it accepts the preference and draws nothing.
  bool wine = false;
  // The Windows build number (rounded corners came with build 22000).
  std::uint32_t build = 0;
};

struct FrameDecision {
  bool native = false;
  // Why, for the diagnostic log: "forced", "no-attributes", "refused",
  // "no-composition", "wine", "old-build" or "rounded".
  const char* reason = "";
};

// Native only where the preference was accepted AND the system is one that
// really draws rounded corners; a success code alone proves nothing (Wine
// answers S_OK and does nothing).
FrameDecision chooseFramePath(FrameChoice choice, const FrameSystem& system);

// Whether the rounded-corner preference should be set at all.
inline bool asksForNativeCorners(FrameChoice choice) {
  return choice == FrameChoice::kAuto || choice == FrameChoice::kNative;
}

// Frame sizes at `scale`, in device pixels.
int frameRadius(double scale, bool maximized);
int frameResizeBorder(double scale);
int captionButtonWidth(double scale);

// Where the caption's parts go in a frame `width` wide around `client`.
struct CaptionLayout {
  std::array<FrameRect, 3> buttons{};
  FrameRect icon;   // empty height when the caption has no room for it
  FrameRect title;  // may be empty
};
CaptionLayout captionLayout(int width, const FrameRect& client, double scale);

// The glyph of caption button `index` (0 minimise, 1 maximise, 2 close).
char16_t captionGlyph(int index, bool maximized);

// The fill of caption button `index`, or nothing when it is drawn on the frame.
std::optional<Color> captionButtonFill(int index, int hover, int pressed);

// A region as a Win32 region data block describes it: the rectangles of
// opaque runs and the bounds.
struct RegionData {
  FrameRect bounds;
  std::vector<FrameRect> rects;
  // The block ExtCreateRegion takes: a 32-byte header (RDH_RECTANGLES, the
  // count, the rectangles' byte size, the bounds) and the rectangles.
  std::vector<std::uint8_t> block() const;
};

// The region of the fully opaque pixels (mask value 255) of a w × h mask,
// one run per row from the first to the last opaque pixel, runs equal to the
// one directly above merged into it.
RegionData opaqueRegionData(const std::uint8_t* mask, int width, int height);

// The frame layer's pixels after the caption was drawn: outside the client
// area the alpha is the mask's again (and no colour exceeds it, as
// premultiplied pixels must), inside it every byte is 0 so that the main
// window's client area shows through.
void finishLayerPixels(std::uint8_t* bgra,
                       int width,
                       int height,
                       const std::uint8_t* mask,
                       const FrameRect& client);

// The frame's answer to a hit test at (x, y) relative to the window's
// top-left corner, or nothing when the frame does not answer (native frame,
// no region or layer, or the point outside the rendered size).
std::optional<int> roundedWindowHitTest(const windowCorners& corners, int x, int y);

// The mouse events the frame handles, as the window procedure sees them.
enum class FrameMouse {
  kNcMove,  // WM_NCMOUSEMOVE; code = the hit-test code in wParam
  kNcDown,  // WM_NCLBUTTONDOWN or WM_NCLBUTTONDBLCLK; code = wParam
  kMove,    // WM_MOUSEMOVE; code = the frame's hit test at the cursor
  kUp,      // WM_LBUTTONUP; code = the frame's hit test at the cursor
  kCancel,  // WM_CANCELMODE or WM_CAPTURECHANGED
  kLeave,   // WM_NCMOUSELEAVE
};

// What the window must do after a mouse event.
struct FrameMouseResult {
  bool consumed = false;    // answer 0 and stop
  bool repaint = false;     // ask for a caption redraw
  bool activate = false;    // activate the window
  bool capture = false;     // capture the mouse
  bool release = false;     // release the capture
  bool trackLeave = false;  // ask for WM_NCMOUSELEAVE
  unsigned command = 0;     // a system command to post, or 0
};

FrameMouseResult frameMouseMessage(windowCorners& corners, FrameMouse event, int code);

}  // namespace kestrune::ui
