/*
 * Implements the window's GDI drawing helpers: solid and vertical gradient fills, rounded fills,
 * translucent overlays, the two-layer panel, scaled text, the missing-glyph test and line-drawn
 * glyphs. The hard-edged rounded fill clips a GDI gradient to a round-rect region. The smooth one
 * writes BGRA pixels into a DIB and blends them with per-pixel alpha, and it falls back to the
 * hard-edged fill when the DIB or memory DC cannot be made. Logical coordinates go through Scaled
 * with the scale factor. Every brush, pen, region, bitmap and DC is held by a scoped wrapper that
 * deletes or deselects it when its scope ends.
 */
#include "ui/win32/draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/utf.h"
#include "ui/window_metrics.h"

namespace kestrune::ui {

void fill(HDC dc, int left, int top, int right, int bottom, Color color) {
  // When the brush cannot be created, nothing is drawn.
  ScopedBrush brush(CreateSolidBrush(color));
  if (!brush)
    return;
  RECT r{left, top, right, bottom};
  FillRect(dc, &r, brush.get());
}

void gradient(HDC dc, int left, int top, int right, int bottom, Color topColor, Color bottomColor) {
  TRIVERTEX v[2] = {};
  v[0].x = left;
  v[0].y = top;
  // TRIVERTEX channels are 16 bits wide; shifting the 8-bit value left by 8 puts it in the high
  // byte, so 0x30 becomes 0x3000.
  v[0].Red = static_cast<COLOR16>(Red(topColor) << 8);
  v[0].Green = static_cast<COLOR16>(Green(topColor) << 8);
  v[0].Blue = static_cast<COLOR16>(Blue(topColor) << 8);
  v[1].x = right;
  v[1].y = bottom;
  v[1].Red = static_cast<COLOR16>(Red(bottomColor) << 8);
  v[1].Green = static_cast<COLOR16>(Green(bottomColor) << 8);
  v[1].Blue = static_cast<COLOR16>(Blue(bottomColor) << 8);
  // Vertex 0 is the upper-left corner and vertex 1 the lower-right; GRADIENT_FILL_RECT_V blends
  // from the top colour down to the bottom colour.
  GRADIENT_RECT rect{0, 1};
  GradientFill(dc, v, 2, &rect, 1, GRADIENT_FILL_RECT_V);
}

void roundedGradient(HDC dc,
                     int left,
                     int top,
                     int right,
                     int bottom,
                     int corner,
                     Color topColor,
                     Color bottomColor) {
  // An empty or inverted rectangle draws nothing.
  if (left >= right || top >= bottom)
    return;
  // The +1 on right and bottom makes up for round-rect regions stopping short of their lower-right
  // bounds, so the clip reaches the gradient's edges.
  ScopedRegion region(CreateRoundRectRgn(left, top, right + 1, bottom + 1, corner, corner));
  // The saved DC state restores the old clip region when `saved` leaves scope. If the region could
  // not be made, the gradient is drawn as a plain rectangle.
  ScopedSaveDC saved(dc);
  if (region)
    SelectClipRgn(dc, region.get());
  gradient(dc, left, top, right, bottom, topColor, bottomColor);
}

namespace {

// A w × h top-down 32-bit DIB section; its pixels at *bits.
ScopedBitmap topDownBitmap(HDC dc, int w, int h, void** bits) {
  // A negative height makes row 0 the top row. With 32 bits and BI_RGB each pixel is four bytes in
  // the order blue, green, red, alpha, as translucentFill writes them.
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  *bits = nullptr;
  return ScopedBitmap(CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0));
}

}  // namespace

void smoothRoundedGradient(HDC dc,
                           int left,
                           int top,
                           int right,
                           int bottom,
                           int corner,
                           Color topColor,
                           Color bottomColor) {
  int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0)
    return;
  void* bits = nullptr;
  ScopedBitmap dib = topDownBitmap(dc, w, h, &bits);
  // A memory DC is made only when both the bitmap and its pixel pointer exist; a null `mem` sends
  // the call to the hard-edged fallback.
  ScopedMemoryDC mem(dib && bits ? CreateCompatibleDC(dc) : nullptr);
  if (!mem) {
    roundedGradient(dc, left, top, right, bottom, corner, topColor, bottomColor);
    return;
  }
  // The corner is halved here, while roundedGradient hands the full value to CreateRoundRectRgn as
  // an ellipse width.
  fillRoundedBGRA(static_cast<std::uint8_t*>(bits), w, h, topColor, bottomColor, corner * 0.5);
  ScopedSelectObject keep(mem.get(), dib.get());
  // AC_SRC_ALPHA blends each pixel by its own alpha, which AlphaBlend treats as premultiplied; the
  // constant alpha of 255 leaves those values unchanged.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, left, top, w, h, mem.get(), 0, 0, w, h, blend);
}

void translucentFill(HDC dc, int left, int top, int right, int bottom, Color color, int alpha) {
  // An empty rectangle or an alpha of zero or less draws nothing.
  if (right <= left || bottom <= top || alpha <= 0)
    return;
  // One pixel of the colour, stretched and blended at a constant alpha.
  void* bits = nullptr;
  ScopedBitmap dib = topDownBitmap(dc, 1, 1, &bits);
  ScopedMemoryDC mem(dib && bits ? CreateCompatibleDC(dc) : nullptr);
  if (!mem)
    return;
  auto* p = static_cast<std::uint8_t*>(bits);
  p[0] = static_cast<std::uint8_t>(Blue(color));
  p[1] = static_cast<std::uint8_t>(Green(color));
  p[2] = static_cast<std::uint8_t>(Red(color));
  // With AlphaFormat 0 this per-pixel alpha is ignored, and only the constant alpha below applies.
  p[3] = 255;
  ScopedSelectObject keep(mem.get(), dib.get());
  // Alphas above 255 are clamped, so 300 draws fully opaque.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(std::min(alpha, 255)), 0};
  // The single source pixel is stretched over the whole destination rectangle.
  AlphaBlend(dc, left, top, right - left, bottom - top, mem.get(), 0, 0, 1, 1, blend);
}

void panel(HDC dc, int x, int y, int w, int h, double s) {
  int l = Scaled(x, s), t = Scaled(y, s), r = Scaled(x + w, s), b = Scaled(y + h, s);
  // The outer fill in the line colour shows as a one-scaled-pixel border around the inner fill,
  // which is inset by `d` and given a smaller corner.
  roundedGradient(dc, l, t, r, b, Scaled(5, s), kLineColor, Hex(0x303030));
  int d = Scaled(1, s);
  roundedGradient(dc, l + d, t + d, r - d, b - d, Scaled(4, s), kPanelColor, Hex(0x1D1D1D));
}

void drawTextFont(HDC dc,
                  FontCache& fonts,
                  double s,
                  std::string_view text,
                  int x,
                  int y,
                  int w,
                  int h,
                  double size,
                  const std::string& face,
                  Color color,
                  int weight,
                  UINT flags) {
  // Empty text or an empty box returns before any font is selected or colour set.
  if (text.empty() || w <= 0 || h <= 0)
    return;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  ScopedSelectObject font(dc, fonts.namedFont(face, size, weight, s));
  // Each edge is scaled on its own, as panel does.
  RECT r{Scaled(x, s), Scaled(y, s), Scaled(x + w, s), Scaled(y + h, s)};
  std::wstring wide = Widen(text);
  DrawTextExW(dc, wide.data(), static_cast<int>(wide.size()), &r, flags | DT_NOPREFIX, nullptr);
}

bool hasGlyphs(HDC dc, std::wstring_view text) {
  // Empty text counts as fully drawable.
  if (text.empty())
    return true;
  std::vector<WORD> indices(text.size());
  DWORD got = GetGlyphIndicesW(dc, text.data(), static_cast<int>(text.size()), indices.data(),
                               GGI_MARK_NONEXISTING_GLYPHS);
  if (got == GDI_ERROR)
    return false;
  return std::none_of(indices.begin(), indices.end(), [](WORD g) { return g == 0xFFFF; });
}

ScopedLinePen::ScopedLinePen(HDC dc, Color color, int width)
    : pen_(CreatePen(PS_SOLID, width, color)), selected_(dc, pen_.get()) {}

void drawWindowSizeGlyph(HDC dc, const RECT& r, Color color, double s) {
  int side = Scaled(10, s), off = Scaled(3, s);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // The two frames together span side+off each way and are centred on the rectangle. The front
  // frame starts `off` lower, so the back frame shows above and to its right. At scale 1 with
  // centre (20, 20): l = 14 and t = 17, the front frame is 14..24 by 17..27, and the back frame's
  // top lies at 14.
  int l = cx - (side + off) / 2, t = cy - (side + off) / 2 + off;
  ScopedLinePen pen(dc, color, std::max(1, Scaled(1, s)));
  // The null brush makes Rectangle draw an outline only.
  ScopedSelectObject noFill(dc, GetStockObject(NULL_BRUSH));
  // The front frame, and the back frame's visible top and right edges.
  Rectangle(dc, l, t, l + side, t + side);
  MoveToEx(dc, l + off, t, nullptr);
  LineTo(dc, l + off, t - off);
  LineTo(dc, l + off + side, t - off);
  LineTo(dc, l + off + side, t - off + side);
  // The last segment stops at the front frame's right edge, so the back frame's lower-left part
  // stays hidden behind it.
  LineTo(dc, l + side, t - off + side);
}

void drawReloadGlyph(HDC dc, const RECT& r, Color color, double s) {
  int radius = Scaled(7, s);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  ScopedLinePen pen(dc, color, std::max(1, Scaled(2, s)));
  // Three quarters of a circle, open at the top right, with an arrow head.
  Arc(dc, cx - radius, cy - radius, cx + radius, cy + radius, cx + radius, cy, cx, cy - radius);
  int head = Scaled(4, s);
  // The head is a V whose tip is just below the arc's right end, with arms `head` to each side and
  // `head`/2 up.
  MoveToEx(dc, cx + radius - head, cy - head / 2, nullptr);
  LineTo(dc, cx + radius, cy + 1);
  LineTo(dc, cx + radius + head, cy - head / 2);
}

void drawDropArrow(HDC dc, const RECT& r, Color color, double s) {
  int half = Scaled(4, s);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // A downward triangle. At scale 1, half = 4 and the points are (cx-4, cy-2), (cx+4, cy-2) and
  // (cx, cy+2).
  POINT tri[3] = {{cx - half, cy - half / 2}, {cx + half, cy - half / 2}, {cx, cy + half / 2}};
  ScopedBrush brush(CreateSolidBrush(color));
  // A one-pixel pen in the fill colour keeps the outline from showing as a different edge.
  ScopedLinePen pen(dc, color, 1);
  ScopedSelectObject inside(dc, brush.get());
  Polygon(dc, tri, 3);
}

}  // namespace kestrune::ui
