// Colour arithmetic of the window: mixing, palettes derived from a
// configured base, readable text on a gradient, and the anti-aliased
// rounded fill that buttons, panels and the language box are drawn with.
// Plain C++: the Win32 painters call it, the tests check it without a window.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune::ui {

// A Windows colour reference: 0x00BBGGRR, red in the low byte.
using Color = std::uint32_t;

constexpr Color Rgb(int r, int g, int b) {
  return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
// A colour written #RRGGBB as the number 0xRRGGBB.
constexpr Color Hex(std::uint32_t rrggbb) {
  return Rgb(static_cast<int>(rrggbb >> 16), static_cast<int>(rrggbb >> 8),
             static_cast<int>(rrggbb));
}
constexpr int Red(Color c) {
  return static_cast<int>(c & 0xFF);
}
constexpr int Green(Color c) {
  return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int Blue(Color c) {
  return static_cast<int>((c >> 16) & 0xFF);
}

// The fixed palette of the window.
inline constexpr Color kBackgroundColor = Hex(0x242424);
inline constexpr Color kPanelColor = Hex(0x202020);
inline constexpr Color kFieldColor = Hex(0x1C1C1C);
inline constexpr Color kTextColor = Hex(0xECECEC);
inline constexpr Color kMutedTextColor = Hex(0xADADAD);
inline constexpr Color kLineColor = Hex(0x444444);
inline constexpr Color kBlack = Hex(0x000000);
inline constexpr Color kWhite = Hex(0xFFFFFF);
inline constexpr Color kDefaultAccent = Hex(0x7FA9E8);

// Per channel: whole part of ((b − a) × t + a + 0.5), kept to 8 bits.
Color mixColor(Color a, Color b, double t);

struct Palette {
  Color top = 0;
  Color bottom = 0;
  Color border = 0;
  bool operator==(const Palette&) const = default;
};

// The built-in base keeps its hand-picked companions; a configured base gets
// its bottom darkened by `darken` and its border half-way to white.
Palette buttonPalette(Color base, Color defaultBase, Color bottom, Color border, double darken);

// "RRGGBB" with at most one leading "#", or `fallback`.
Color themeColor(std::string_view text, Color fallback);

// WCAG 2 relative luminance and contrast ratio.
double luminance(Color c);
double contrast(Color a, Color b);

// `text` when it reads at 4.5:1 on both ends of the gradient, else the dark
// candidate #14111A or white, whichever reads better.
Color readableButtonText(Color text, Color top, Color bottom);

// A translucent plate under a text drawn over the background picture:
// `color` laid at `alpha` out of 255 (0: no plate).
struct TextPlate {
  Color color = 0;
  int alpha = 0;
  bool operator==(const TextPlate&) const = default;
};

// The faintest plate under `text` that makes it read at 4.5:1 where the
// picture under it is `under`: none when it reads already; black under a
// light text and white under a dark one (whichever the text stands out
// from more), as opaque as needed, in steps of 1/16.
TextPlate plateUnder(Color text, Color under);

// Coverage out of 64 of pixel (row i, column j) of a w × h rounded
// rectangle with corner radius g (already clamped): 64 outside the corner
// squares, else the covered samples of an 8 × 8 grid.
int cornerCoverage(int i, int j, int w, int h, double g);

// The anti-aliased rounded rectangle with a vertical gradient, written as
// premultiplied B, G, R, A bytes into `pixels` (w × h × 4, rows top first).
// The radius is clamped to half the width and half the height.
void fillRoundedBGRA(std::uint8_t* pixels, int w, int h, Color top, Color bottom, double radius);

}  // namespace kestrune::ui
