// GDI drawing primitives of the window: solid and gradient fills, rounded
// fills with hard and anti-aliased edges, the framed panel, text in a
// logical rectangle, and the test for glyphs a font lacks. Coordinates are
// device pixels unless a name says logical.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/platform/scoped.h"
#include "ui/colors.h"
#include "ui/win32/fonts.h"

namespace kestrune::ui {

// A solid pen of `color` and `width` device pixels, selected into `dc` for
// the life of a scope.
class ScopedLinePen {
 public:
  ScopedLinePen(HDC dc, Color color, int width);

 private:
  ScopedPen pen_;
  ScopedSelectObject selected_;
};

void fill(HDC dc, int left, int top, int right, int bottom, Color color);
void gradient(HDC dc, int left, int top, int right, int bottom, Color topColor, Color bottomColor);
void roundedGradient(HDC dc,
                     int left,
                     int top,
                     int right,
                     int bottom,
                     int corner,
                     Color topColor,
                     Color bottomColor);
void smoothRoundedGradient(HDC dc,
                           int left,
                           int top,
                           int right,
                           int bottom,
                           int corner,
                           Color topColor,
                           Color bottomColor);

// Lays `color` at `alpha` (out of 255) over device pixels (left, top) to
// (right, bottom).
void translucentFill(HDC dc, int left, int top, int right, int bottom, Color color, int alpha);

// A framed panel at logical (x, y, w, h).
void panel(HDC dc, int x, int y, int w, int h, double scale);

// Draws `text` in the logical rectangle with the font (face, size, weight)
// from the cache; flags are DrawTextEx flags, DT_NOPREFIX is always added.
void drawTextFont(HDC dc,
                  FontCache& fonts,
                  double scale,
                  std::string_view text,
                  int x,
                  int y,
                  int w,
                  int h,
                  double size,
                  const std::string& face,
                  Color color,
                  int weight,
                  UINT flags);

// Whether the font selected into `dc` has a glyph for every character of
// `text`. A face the machine lacks is replaced by one that may draw the
// private-use symbols as nothing, so a glyph-only caption would be blank.
bool hasGlyphs(HDC dc, std::wstring_view text);

// Line drawings of the glyph captions, for when the symbol font lacks them:
// the window-size glyph (two overlapping frames), the reload arrow and the
// drop-down arrow, centred in `r`.
void drawWindowSizeGlyph(HDC dc, const RECT& r, Color color, double scale);
void drawReloadGlyph(HDC dc, const RECT& r, Color color, double scale);
void drawDropArrow(HDC dc, const RECT& r, Color color, double scale);

}  // namespace kestrune::ui
