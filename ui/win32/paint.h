// Painting of the launcher window: the off-screen paint pass of the player
// pages, the owner-drawn buttons, the owner-drawn language selector and its
// frame, and the background picture, decoded once and scaled once per size.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/platform/scoped.h"
#include "ui/app.h"
#include "ui/hover.h"
#include "ui/win32/fonts.h"

namespace kestrune::ui {

// The background picture: decoded and composited over the window colour
// once per load; its cropped and scaled copy is kept for the last target
// size, so the five paints a second only copy it.
class BackgroundPicture {
 public:
  BackgroundPicture() = default;
  BackgroundPicture(const BackgroundPicture&) = delete;
  BackgroundPicture& operator=(const BackgroundPicture&) = delete;
  ~BackgroundPicture() { reset(); }

  // Loads the settings' picture; the status text of a problem, or "".
  std::string load(const Settings& s);
  void reset();
  bool empty() const { return pixels_.empty(); }
  // Draws it cropped to cover logical (x, y, w, h).
  void paint(HDC dc, int x, int y, int w, int h, double scale);
  // How many times the picture was scaled since it was loaded.
  int scalings() const { return scalings_; }

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> pixels_;  // R, G, B, 255 after compositing
  ScopedBitmap scaled_;
  int scaledW_ = 0, scaledH_ = 0;
  int scalings_ = 0;
};

// What the painters share besides App.
struct PaintTools {
  FontCache& fonts;
  HoverAnimation& hover;
  BackgroundPicture& background;
  RECT languageFrame{};
  std::string version;  // the launcher's stamped version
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
