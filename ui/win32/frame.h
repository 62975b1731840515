// The dark rounded frame of the main window on Win32. Where the window
// manager really rounds corners, the window only sets its dark and colour
// attributes. Elsewhere a layered, click-through popup lies exactly over the
// main window and shows the anti-aliased frame, the icon, the title and the
// caption buttons, while the main window is clipped to the same rounded shape
// and answers hit tests for sizing, moving and the buttons. Any failure of
// the layer turns it off for the rest of the run: the window keeps the
// system frame. Window thread only.
#pragma once

#include <windows.h>

#include <optional>

#include "ui/frame.h"
#include "ui/win32/fonts.h"

namespace kestrune::ui {

class App;

// The window class of the frame layer; test tools find the layer by it.
inline constexpr const wchar_t* kFrameWindowClass = L"TorvalemphiraSmoothFrame";

class WindowFrame {
 public:
  WindowFrame(HINSTANCE instance, FontCache& fonts) : instance_(instance), fonts_(fonts) {}
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;
  ~WindowFrame() { closeWindowCorners(); }

  // The main window and its application; reads the frame switch.
  void attach(HWND main, App* app);

  // Decides between the native and the layered frame and sets it up (after
  // the window is created, and when composition or, natively, the theme
  // changes).
  void initWindowCorners();
  // WM_DWMCOMPOSITIONCHANGED: decides again, unless the layered frame failed
  // earlier; a frame that failed once would fail the player again.
  void compositionChanged();
  // Keeps the layer on the window: re-renders it with a new region when the
  // size, scale or maximised state changed, otherwise only moves it.
  void applyWindowCorners();
  // Removes the layer and the region.
  void closeWindowCorners();
  // Asks for a caption redraw later: posts the frame message once.
  void repaintWindowFrame();
  // The caption redraw the frame message asked for.
  void redrawWindowFrame();
  // Draws the layer; with `applyRegion` also clips the main window to it.
  [[nodiscard]] bool renderWindowFrame(bool applyRegion);
  // Icon, title and caption buttons into the layer's bitmap.
  void paintFrameCaption(HDC dc);
  // WM_NCHITTEST at the screen point in `lParam`, when the frame answers.
  std::optional<LRESULT> roundedWindowHitTest(LPARAM point) const;
  // The main window procedure's first call for every message: true when the
  // frame consumed it (the procedure answers 0).
  bool frameMouseMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // WM_ACTIVATE: the title's colour follows the activation.
  void setActive(bool active);
  // WM_DESTROY: nothing more is attempted; the layer goes.
  void destroy();

  bool updating() const { return c_.updating; }
  bool native() const { return c_.native; }

 private:
  void fail(const char* step);
  HICON smallIcon() const;

  HINSTANCE instance_;
  FontCache& fonts_;
  HWND main_ = nullptr;
  HWND layer_ = nullptr;
  App* app_ = nullptr;
  FrameChoice choice_ = FrameChoice::kAuto;
  windowCorners c_;
};

// The window procedure of the layer: never activated, never hit.
LRESULT CALLBACK frameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace kestrune::ui
