/*
 * Implements WindowFrame. It probes the window manager, chooses between the native and the layered
 * frame and, on the layered path, keeps a click-through popup over the main window and renders the
 * frame's pixels into it. It also clips the main window to the opaque shape and feeds caption
 * mouse messages to the shared state `c_`. Calls run in order: attach, then initWindowCorners
 * (probe, decide, create the layer, apply), then applyWindowCorners on each move or resize.
 * repaintWindowFrame posts Wake::kFrame, and redrawWindowFrame handles that message. `c_.updating`
 * blocks re-entry while rendering or closing, and `c_.disabled`, set by fail or destroy, stops all
 * later layer work.
 */
#include "ui/win32/frame.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/utf.h"
#include "core/platform/process.h"
#include "core/platform/scoped.h"
#include "diagnostics/session.h"
#include "ui/app.h"
#include "ui/ids.h"
#include "ui/win32/draw.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {
namespace {

// Window manager attributes (DwmSetWindowAttribute), 32-bit values each.
constexpr DWORD kAttrDarkModeOld = 19;
constexpr DWORD kAttrDarkMode = 20;
constexpr DWORD kAttrCornerPreference = 33;
constexpr DWORD kAttrBorderColor = 34;
constexpr DWORD kAttrCaptionColor = 35;
constexpr DWORD kAttrTextColor = 36;
constexpr DWORD kCornersRound = 2;

using setAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
using compositionEnabled = HRESULT(WINAPI*)(BOOL*);
using getVersion = LONG(WINAPI*)(OSVERSIONINFOW*);

template <class F>
F systemEntry(const wchar_t* module, const char* name, bool load) {
  HMODULE m = load ? LoadLibraryW(module) : GetModuleHandleW(module);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// What this system does about rounded corners, with the preference already
// asked for on `window` (or not, when `ask` is false).
FrameSystem probeSystem(HWND window, bool ask) {
  FrameSystem system;
  // The static pointer is resolved once per process, and later probes reuse it.
  static const auto set = systemEntry<setAttribute>(L"dwmapi.dll", "DwmSetWindowAttribute", true);
  system.attributes = set != nullptr;
  if (set) {
    auto put = [&](DWORD attribute, DWORD value) {
      return SUCCEEDED(set(window, attribute, &value, sizeof value));
    };
    // When the newer dark-mode attribute is refused, the older attribute id is tried.
    if (!put(kAttrDarkMode, 1))
      put(kAttrDarkModeOld, 1);
    put(kAttrBorderColor, kFrameBorderColor);
    put(kAttrCaptionColor, kFrameColor);
    put(kAttrTextColor, kTextColor);
    // The corner preference is only requested when the choice asks for it, and `cornerAccepted`
    // records only whether that one call succeeded.
    system.cornerAccepted = ask && put(kAttrCornerPreference, kCornersRound);
  }
  static const auto composed =
      systemEntry<compositionEnabled>(L"dwmapi.dll", "DwmIsCompositionEnabled", true);
  BOOL on = FALSE;
  // Composition counts as on only if the function exists, the call succeeds and it reports TRUE.
  system.composition = composed && SUCCEEDED(composed(&on)) && on;
  system.wine = systemEntry<void*>(L"ntdll.dll", "wine_get_version", false) != nullptr;
  // The real build: GetVersionEx answers what the manifest allows.
  if (auto version = systemEntry<getVersion>(L"ntdll.dll", "RtlGetVersion", false)) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion returns 0 on success; otherwise `build` keeps its default.
    if (version(&info) == 0)
      system.build = info.dwBuildNumber;
  }
  return system;
}

// The caption glyphs drawn with lines, for a machine whose symbol font
// lacks them (Windows before 10, Wine).
void drawCaptionGlyph(HDC dc, int index, bool maximized, const RECT& r, double s) {
  // Index 1 while maximised draws the two-frame glyph. Otherwise index 0 draws a horizontal line,
  // 1 a square and any other index a cross.
  if (index == 1 && maximized) {
    drawWindowSizeGlyph(dc, r, kTextColor, s);
    return;
  }
  const int side = Scaled(10, s);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // At scale 1, side is 10, so a button centred at (20, 20) gets a glyph box from 15 to 25 each
  // way.
  const int l = cx - side / 2, t = cy - side / 2;
  ScopedLinePen pen(dc, kTextColor, std::max(1, Scaled(1, s)));
  ScopedSelectObject noFill(dc, GetStockObject(NULL_BRUSH));
  switch (index) {
    case 0:
      MoveToEx(dc, l, cy, nullptr);
      LineTo(dc, l + side, cy);
      break;
    case 1:
      Rectangle(dc, l, t, l + side, t + side);
      break;
    default:
      // LineTo leaves out the last pixel: end one past the corner.
      MoveToEx(dc, l, t, nullptr);
      LineTo(dc, l + side + 1, t + side + 1);
      MoveToEx(dc, l + side, t, nullptr);
      LineTo(dc, l - 1, t + side + 1);
      break;
  }
}

RECT toRect(const FrameRect& r) {
  return RECT{r.left, r.top, r.right, r.bottom};
}

}  // namespace

LRESULT CALLBACK frameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The layer never paints a background: its pixels come only from UpdateLayeredWindow. Clicks
    // do not activate it, and HTTRANSPARENT passes hit tests on to the window beneath.
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void WindowFrame::attach(HWND main, App* app) {
  main_ = main;
  app_ = app;
  const std::string value = EnvironmentValue(kFrameVariable);
  // An empty or unset variable means automatic; any other text is parsed by frameChoiceFromText.
  choice_ = value.empty() ? FrameChoice::kAuto : frameChoiceFromText(value);
}

void WindowFrame::fail(const char* step) {
  // GetLastError is read as an argument, before closeWindowCorners can change it. Afterwards the
  // frame stays disabled, and the main window loses its region.
  diagnostics::Event(app_ ? app_->view().diagnostic : nullptr,
                     "frame.failed step=%s code=%d; the system frame stays", step,
                     static_cast<std::int64_t>(GetLastError()));
  c_.disabled = true;
  closeWindowCorners();
}

void WindowFrame::initWindowCorners() {
  if (!main_)
    return;
  // Clearing the old layer and region and then resetting the state lets this run again when
  // composition changes.
  closeWindowCorners();
  c_ = windowCorners{};
  FrameSystem system = probeSystem(main_, asksForNativeCorners(choice_));
  FrameDecision decision = chooseFramePath(choice_, system);
  c_.native = decision.native;
  // The current activation is recorded so the title colour starts out right.
  c_.active = GetActiveWindow() == main_;
  diagnostics::Event(app_ ? app_->view().diagnostic : nullptr,
                     "frame.path %s reason=%s build=%d accepted=%t composition=%t",
                     decision.native ? "native" : "layered", decision.reason,
                     static_cast<std::int64_t>(system.build), system.cornerAccepted,
                     system.composition);
  if (c_.native)
    return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The class is registered once per instance; later calls find it already there.
  if (!GetClassInfoExW(instance_, kFrameWindowClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = frameWindowProc;
    wc.hInstance = instance_;
    wc.lpszClassName = kFrameWindowClass;
    RegisterClassExW(&wc);
  }
  // Layered and transparent make the popup click-through, and its main-window owner keeps it above
  // that window. It starts at zero size because UpdateLayeredWindow sets its size.
  layer_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                           kFrameWindowClass, nullptr, WS_POPUP, 0, 0, 0, 0, main_, nullptr,
                           instance_, nullptr);
  c_.layer = layer_;
  if (!layer_) {
    fail("create-layer");
    return;
  }
  applyWindowCorners();
}

void WindowFrame::compositionChanged() {
  if (c_.disabled)
    return;
  initWindowCorners();
}

void WindowFrame::applyWindowCorners() {
  // Nothing happens on the native path, during re-entry, after a failure, without a layer or app,
  // or while the view is building or closing.
  if (c_.native || c_.updating || c_.disabled || !layer_ || !app_ || app_->view().building ||
      app_->view().closing()) {
    return;
  }
  c_.updating = true;
  // The guard clears `updating` on every return below.
  ScopeGuard done([this] { c_.updating = false; });

  // While minimised the layer is hidden, and the rendered size state is kept for restore.
  if (IsIconic(main_)) {
    if (IsWindowVisible(layer_))
      ShowWindow(layer_, SW_HIDE);
    return;
  }
  RECT r{};
  if (!GetWindowRect(main_, &r))
    return;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0)
    return;
  const bool maximized = IsZoomed(main_) != FALSE;
  const double scale = app_->view().scale;
  // A full render with a new region happens only on the first apply or when size, scale or
  // maximised state changed; a move alone only repositions the layer.
  if (!c_.applied || w != c_.width || h != c_.height || scale != c_.scale ||
      maximized != c_.maximized) {
    c_.width = w;
    c_.height = h;
    c_.scale = scale;
    c_.maximized = maximized;
    // On failure renderWindowFrame has already called fail, which destroyed the layer.
    if (!renderWindowFrame(true))
      return;  // renderWindowFrame turned the frame off
  }
  RECT at{};
  GetWindowRect(layer_, &at);
  const bool visible = IsWindowVisible(main_) != FALSE;
  // When the layer already sits at the window's corner with matching visibility, SetWindowPos is
  // skipped.
  if (at.left == r.left && at.top == r.top && (IsWindowVisible(layer_) != FALSE) == visible)
    return;
  // SWP_NOSIZE because the layer's size comes from UpdateLayeredWindow. The show or hide flag
  // makes the layer's visibility follow the main window's.
  SetWindowPos(layer_, nullptr, r.left, r.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                   (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void WindowFrame::closeWindowCorners() {
  // `updating` stays set while the layer is destroyed and the region removed, so messages these
  // calls cause cannot re-enter applyWindowCorners. The old value is restored, so a close inside
  // an apply keeps the outer flag.
  const bool was = c_.updating;
  c_.updating = true;
  if (layer_)
    DestroyWindow(layer_);
  layer_ = nullptr;
  c_.layer = nullptr;
  // The region is removed only if one was set and the window still exists; a null region gives the
  // whole window back.
  if (c_.applied && main_ && IsWindow(main_))
    SetWindowRgn(main_, nullptr, TRUE);
  c_.applied = false;
  c_.updating = was;
}

void WindowFrame::repaintWindowFrame() {
  if (c_.native || !layer_ || c_.disabled || c_.updating || c_.repaintPending ||
      (app_ && app_->view().closing())) {
    return;
  }
  // `repaintPending` becomes true only if the post worked, so a burst of hover changes before the
  // message arrives costs one render.
  c_.repaintPending = PostMessageW(main_, static_cast<UINT>(Wake::kFrame), 0, 0) != FALSE;
}

void WindowFrame::redrawWindowFrame() {
  // The flag is cleared first, so later requests post again even when this redraw returns early.
  c_.repaintPending = false;
  if (c_.native || !layer_ || c_.disabled || c_.updating || !app_ || app_->view().building ||
      app_->view().closing() || IsIconic(main_)) {
    return;
  }
  c_.updating = true;
  // Without `applyRegion` only the pixels are redrawn, and the window region stays.
  bool ok = renderWindowFrame(false);
  c_.updating = false;
  (void)ok;  // a failure has already turned the frame off
}

bool WindowFrame::renderWindowFrame(bool applyRegion) {
  const int w = c_.width, h = c_.height;
  if (w <= 0 || h <= 0 || !layer_)
    return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedBitmap dib(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib || !bits) {
    fail("bitmap");
    return false;
  }
  ScopedMemoryDC memory(CreateCompatibleDC(nullptr));
  if (!memory) {
    fail("dc");
    return false;
  }
  const HDC mem = memory.get();
  ScopedSelectObject keep(mem, dib.get());
  auto* pixels = static_cast<std::uint8_t*>(bits);

  // One colour at both ends gives a flat fill; each pixel's alpha comes from the rounded shape.
  fillRoundedBGRA(pixels, w, h, kFrameColor, kFrameColor, frameRadius(c_.scale, c_.maximized));
  // The shape's alpha is copied out before the caption is painted, since GDI drawing into the
  // bitmap does not keep the alpha channel; finishLayerPixels gets it back from `mask`.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < mask.size(); ++i)
    mask[i] = pixels[i * 4 + 3];

  if (applyRegion) {
    std::vector<std::uint8_t> block = opaqueRegionData(mask.data(), w, h).block();
    ScopedRegion region(ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()),
                                        reinterpret_cast<const RGNDATA*>(block.data())));
    if (!region) {
      fail("region");
      return false;
    }
    if (!SetWindowRgn(main_, region.get(), TRUE)) {
      fail("window-region");
      return false;
    }
    // The system owns the region now.
    (void)region.release();
    c_.applied = true;
  }

  RECT window{}, client{};
  GetWindowRect(main_, &window);
  GetClientRect(main_, &client);
  POINT origin{0, 0};
  ClientToScreen(main_, &origin);
  // The client origin is taken relative to the window's top-left, putting `c_.client` in layer
  // pixels: a window at x 100 whose client origin is at screen x 108 gives cx 8.
  const int cx = origin.x - window.left, cy = origin.y - window.top;
  c_.client = FrameRect{cx, cy, cx + client.right, cy + client.bottom};

  {
    ScopedSaveDC saved(mem);
    // The client area is excluded so caption painting stays in the frame.
    ExcludeClipRect(mem, c_.client.left, c_.client.top, c_.client.right, c_.client.bottom);
    paintFrameCaption(mem);
  }
  // GdiFlush makes sure batched GDI drawing has reached the DIB before its bytes are changed
  // directly.
  GdiFlush();
  finishLayerPixels(pixels, w, h, mask.data(), c_.client);

  // The kLayeredFailing choice makes this step fail with ERROR_INVALID_PARAMETER after all the
  // rendering, going through the same path as a real failure.
  if (choice_ == FrameChoice::kLayeredFailing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    fail("layered-update(forced)");
    return false;
  }
  POINT at{window.left, window.top};
  SIZE size{w, h};
  POINT source{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // The layer is placed at the window's top-left and blended by each pixel's alpha.
  if (!UpdateLayeredWindow(layer_, nullptr, &at, &size, mem, &source, 0, &blend, ULW_ALPHA)) {
    fail("layered-update");
    return false;
  }
  return true;
}

HICON WindowFrame::smallIcon() const {
  // The window's small icon, or else the class's; when both are null, no icon is drawn.
  auto icon = reinterpret_cast<HICON>(SendMessageW(main_, WM_GETICON, ICON_SMALL, 0));
  if (!icon)
    icon = reinterpret_cast<HICON>(GetClassLongPtrW(main_, GCLP_HICONSM));
  return icon;
}

void WindowFrame::paintFrameCaption(HDC dc) {
  const double s = c_.scale;
  CaptionLayout layout = captionLayout(c_.width, c_.client, s);
  // The button rectangles are kept in `c_` for hit tests and mouse handling.
  c_.buttons = layout.buttons;
  SetBkMode(dc, TRANSPARENT);

  HFONT glyphFont = fonts_.namedFont(kCaptionGlyphFace, kCaptionGlyphSize, 400, s);
  {
    ScopedSelectObject font(dc, glyphFont);
    SetTextColor(dc, kTextColor);
    for (int i = 0; i < 3; ++i) {
      RECT r = toRect(layout.buttons[static_cast<std::size_t>(i)]);
      // A button gets a fill only when captionButtonFill returns a colour for its hover and press
      // state.
      if (auto color = captionButtonFill(i, c_.hover, c_.pressed))
        fill(dc, r.left, r.top, r.right, r.bottom, *color);
      const wchar_t glyph = static_cast<wchar_t>(captionGlyph(i, c_.maximized));
      // A face the machine lacks draws these as nothing: draw them with lines.
      if (hasGlyphs(dc, std::wstring_view(&glyph, 1)))
        DrawTextW(dc, &glyph, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      else
        drawCaptionGlyph(dc, i, c_.maximized, r, s);
    }
  }

  const int iconSize = Scaled(16, s);
  if (HICON icon = smallIcon())
    DrawIconEx(dc, layout.icon.left, layout.icon.top, icon, iconSize, iconSize, 0, nullptr,
               DI_NORMAL);

  // Without an app, or when the title box has no width, no title is drawn.
  if (!app_ || layout.title.width() <= 0)
    return;
  ScopedSelectObject font(dc, fonts_.namedFont("Segoe UI", 13, 400, s));
  SetTextColor(dc, c_.active ? kTextColor : kMutedTextColor);
  std::wstring title = Widen(app_->windowTitle());
  RECT r = toRect(layout.title);
  DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &r,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
}

std::optional<LRESULT> WindowFrame::roundedWindowHitTest(LPARAM point) const {
  if (!main_ || IsIconic(main_))
    return std::nullopt;
  RECT r{};
  if (!GetWindowRect(main_, &r))
    return std::nullopt;
  // The short casts keep negative screen coordinates (monitors left of or above the primary)
  // negative. The point becomes relative to the window's top-left.
  const int x = static_cast<short>(LOWORD(point)) - r.left;
  const int y = static_cast<short>(HIWORD(point)) - r.top;
  if (auto hit = ui::roundedWindowHitTest(c_, x, y))
    return static_cast<LRESULT>(*hit);
  return std::nullopt;
}

bool WindowFrame::frameMouseMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The frame handles mouse messages only on the layered path once its region is applied.
  if (c_.native || !layer_ || !c_.applied)
    return false;
  // Where the message happened, not where the cursor is by the time it is
  // handled: on a busy machine the pointer has moved on, and a release away
  // from a button must not count as a click on it. A captured mouse reports
  // client points that may lie outside the window (negative ones too).
  auto messageHit = [&] {
    POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ClientToScreen(main_, &p);
    auto hit = roundedWindowHitTest(MAKELPARAM(p.x, p.y));
    return hit ? static_cast<int>(*hit) : kHitNowhere;
  };
  FrameMouse event;
  int code = 0;
  switch (message) {
    case WM_NCMOUSEMOVE:
      event = FrameMouse::kNcMove;
      // Non-client messages carry their hit-test code in wParam.
      code = static_cast<int>(wParam);
      break;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      event = FrameMouse::kNcDown;
      code = static_cast<int>(wParam);
      break;
    case WM_MOUSEMOVE:
      // Client moves and releases matter only while a caption button is pressed; otherwise the
      // window procedure handles them.
      if (!c_.pressed)
        return false;
      event = FrameMouse::kMove;
      code = messageHit();
      break;
    case WM_LBUTTONUP:
      if (!c_.pressed)
        return false;
      event = FrameMouse::kUp;
      code = messageHit();
      break;
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
      // A cancelled mode or lost capture ends any press.
      event = FrameMouse::kCancel;
      break;
    case WM_NCMOUSELEAVE:
      event = FrameMouse::kLeave;
      break;
    default:
      return false;
  }
  // The state function updates `c_` and returns the actions to carry out here.
  FrameMouseResult r = ui::frameMouseMessage(c_, event, code);
  if (r.activate)
    SetActiveWindow(main_);
  if (r.capture)
    SetCapture(main_);
  if (r.release)
    ReleaseCapture();
  if (r.trackLeave) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_NONCLIENT, main_, 0};
    TrackMouseEvent(&track);
  }
  if (r.repaint)
    repaintWindowFrame();
  if (r.command) {
    diagnostics::Event(app_ ? app_->view().diagnostic : nullptr, "frame.button command=%#x",
                       static_cast<std::int64_t>(r.command));
    // The command is posted as WM_SYSCOMMAND, so the minimise, maximise or close happens after
    // this message returns.
    PostMessageW(main_, WM_SYSCOMMAND, r.command, 0);
  }
  return r.consumed;
}

void WindowFrame::setActive(bool active) {
  // An unchanged activation causes no redraw.
  if (c_.active == active)
    return;
  c_.active = active;
  repaintWindowFrame();
}

void WindowFrame::destroy() {
  // `disabled` is set first, so nothing after this point rebuilds or redraws the layer.
  c_.disabled = true;
  closeWindowCorners();
}

}  // namespace kestrune::ui
