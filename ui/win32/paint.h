// Painting of the launcher window: the off-screen paint pass of the player
// pages, the owner-drawn buttons, the owner-drawn language selector and its
// frame, and the background picture, decoded once and scaled once per size
// off the window thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/scoped.h"
#include "ui/app.h"
#include "ui/background_work.h"
#include "ui/hover.h"
#include "ui/paint_model.h"
#include "ui/win32/fonts.h"

namespace kestrune::ui {

// The background picture: read, decoded and composited over the window
// colour on a worker once per load, and cropped and scaled there once per
// size; the window keeps the copy for the last size, so the five paints a
// second only copy it. Until the picture is ready the plain background
// shows; while a new size is scaled (a live resize), the last copy is
// stretched to it.
class BackgroundPicture {
 public:
  BackgroundPicture();
  BackgroundPicture(const BackgroundPicture&) = delete;
  BackgroundPicture& operator=(const BackgroundPicture&) = delete;

  // The window that hears (Wake::kBackground) when work has finished.
  void notify(HWND window) { window_.store(window); }
  // Starts loading the settings' picture; the last one stops showing. The
  // worker notes in `log` when it starts reading and decoding.
  void load(const Settings& s, diagnostics::SessionPtr log);
  // On the window thread, after the wake: takes what finished. The status
  // text of a finished load ("" when it went well), or nothing.
  std::optional<std::string> takeFinished();
  bool empty() const { return !work_.HasPicture(); }
  // Draws it cropped to cover logical (x, y, w, h).
  void paint(HDC dc, int x, int y, int w, int h, double scale);
  // The colour of the picture under logical (x, y, w, h) as a light (or
  // dark) text must read over it (PictureUnder), as last painted; nothing
  // when no picture is shown there.
  std::optional<Color> under(int x, int y, int w, int h, double scale, bool light) const;
  // How many scaled copies the window received since the picture was loaded.
  int scalings() const { return scalings_; }

 private:
  std::atomic<HWND> window_{nullptr};
  ScopedBitmap scaled_;
  const std::uint8_t* bits_ = nullptr;  // scaled_'s pixels
  int scaledW_ = 0, scaledH_ = 0;
  Box shown_;  // where the last paint put it, in device pixels
  int scalings_ = 0;
  BackgroundWork work_;  // last: its worker may post to window_
};

// What the painters share besides App.
struct PaintTools {
  FontCache& fonts;
  HoverAnimation& hover;
  BackgroundPicture& background;
  RECT languageFrame{};
  std::string version;  // the launcher's stamped version
  // The console's preview: the footer shows the release the previewed
  // settings announce, as they stand after the last reload.
  bool preview = false;
  bool highContrast = false;
};

void paintWindow(HWND hwnd, const App& app, PaintTools& tools);
void drawButton(const DRAWITEMSTRUCT& item, const App& app, PaintTools& tools);
void drawLanguageItem(const DRAWITEMSTRUCT& item, const App& app, PaintTools& tools);
void paintLanguageControl(HWND combo, HDC dc, const App& app, PaintTools& tools);

// The footer version text and its width in logical pixels.
std::pair<std::string, int> launcherFooterVersion(HDC dc, const App& app, PaintTools& tools);

// Whether Windows runs in high-contrast mode.
bool HighContrastOn();

}  // namespace kestrune::ui
