/*
 * Colour helpers on 0x00BBGGRR values: channel-wise mixing, parsing of "RRGGBB" theme text, WCAG
 * luminance and contrast, and the readability choices built on them. The rounded fill walks the
 * rectangle row by row, interpolates the gradient once per row, and scales each pixel by
 * cornerCoverage, so corners come out premultiplied and anti-aliased.
 */
#include "ui/colors.h"

#include <algorithm>
#include <cmath>

namespace kestrune::ui {
namespace {

// Rounds half up: 0 to 255 at t = 0.5 gives floor(128.0) = 128.
int mixChannel(int a, int b, double t) {
  return static_cast<int>(std::floor((b - a) * t + a + 0.5)) & 0xFF;
}

// Maps an sRGB channel to linear light; 255 gives 1.0.
double linear(int channel) {
  double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A gradient reads only as well as its worse end.
double worseContrast(Color text, Color top, Color bottom) {
  return std::min(contrast(text, top), contrast(text, bottom));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

Color mixColor(Color a, Color b, double t) {
  return Rgb(mixChannel(Red(a), Red(b), t), mixChannel(Green(a), Green(b), t),
             mixChannel(Blue(a), Blue(b), t));
}

Palette buttonPalette(Color base, Color defaultBase, Color bottom, Color border, double darken) {
  if (base == defaultBase)
    return {base, bottom, border};
  return {base, mixColor(base, kBlack, darken), mixColor(base, kWhite, 0.5)};
}

Color themeColor(std::string_view text, Color fallback) {
  // Only one "#" is dropped: "#ABCDEF" and "ABCDEF" both parse, while "##ABCDEF" is left with
  // seven characters and falls back.
  if (!text.empty() && text.front() == '#')
    text.remove_prefix(1);
  if (text.size() != 6)
    return fallback;
  std::uint32_t value = 0;
  for (char c : text) {
    int d = hexDigit(c);
    if (d < 0)
      return fallback;
    // Digits accumulate left to right, so "7FA9E8" becomes 0x7FA9E8, which Hex stores with red in
    // the low byte.
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return Hex(value);
}

double luminance(Color c) {
  return 0.2126 * linear(Red(c)) + 0.7152 * linear(Green(c)) + 0.0722 * linear(Blue(c));
}

double contrast(Color a, Color b) {
  double la = luminance(a), lb = luminance(b);
  // The 0.05 keeps the ratio finite; black on white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color readableButtonText(Color text, Color top, Color bottom) {
  if (worseContrast(text, top, bottom) >= 4.5)
    return text;
  constexpr Color dark = Hex(0x14111A);
  // On a tie white is chosen.
  return worseContrast(dark, top, bottom) > worseContrast(kWhite, top, bottom) ? dark : kWhite;
}

TextPlate plateUnder(Color text, Color under) {
  constexpr double kReadable = 4.5;
  if (contrast(text, under) >= kReadable)
    return {};
  const Color plate = contrast(text, kBlack) >= contrast(text, kWhite) ? kBlack : kWhite;
  // Tries alpha 16, 32, … 240 and returns the first that reaches 4.5:1; if none does, the plate is
  // made opaque.
  for (int alpha = 16; alpha < 255; alpha += 16) {
    if (contrast(text, mixColor(under, plate, alpha / 255.0)) >= kReadable)
      return {plate, alpha};
  }
  return {plate, 255};
}

int cornerCoverage(int i, int j, int w, int h, double g) {
  // Only pixels lying in a corner square by both column and row need sampling; with w = h = 10 and
  // g = 2, columns 0, 1, 8 and 9 are corner columns.
  bool cornerColumn = j < g || j + 1 > w - g;
  bool cornerRow = i < g || i + 1 > h - g;
  if (!cornerColumn || !cornerRow)
    return 64;
  int covered = 0;
  for (int k = 0; k < 8; ++k) {
    double y = i + (k + 0.5) / 8;
    // The distance past the corner circle's centre along each axis, zero inside the straight
    // bands; a sample counts when it lies within g of that centre.
    double dy = std::max({0.0, g - y, y - (h - g)});
    for (int l = 0; l < 8; ++l) {
      double x = j + (l + 0.5) / 8;
      double dx = std::max({0.0, g - x, x - (w - g)});
      if (std::fma(dx, dx, dy * dy) <= g * g)
        ++covered;
    }
  }
  return covered;
}

void fillRoundedBGRA(std::uint8_t* pixels, int w, int h, Color top, Color bottom, double radius) {
  if (w <= 0 || h <= 0)
    return;
  double g = std::clamp(radius, 0.0, std::min(w / 2.0, h / 2.0));
  auto channel = [](int a, int b, double t) {
    return static_cast<int>(std::floor(a + (b - a) * t + 0.5));
  };
  for (int i = 0; i < h; ++i) {
    // t runs from 0 on the top row to 1 on the bottom; the max keeps a one-row fill from dividing
    // by zero.
    double t = static_cast<double>(i) / std::max(h - 1, 1);
    int r = channel(Red(top), Red(bottom), t);
    int gr = channel(Green(top), Green(bottom), t);
    int b = channel(Blue(top), Blue(bottom), t);
    std::uint8_t* row = pixels + static_cast<std::size_t>(i) * static_cast<std::size_t>(w) * 4;
    for (int j = 0; j < w; ++j) {
      int e = cornerCoverage(i, j, w, h, g);
      // Premultiplies by coverage with rounding: red 200 at e = 32 gives (6400 + 32) / 64 = 100,
      // with alpha 128.
      row[j * 4 + 0] = static_cast<std::uint8_t>((b * e + 32) / 64);
      row[j * 4 + 1] = static_cast<std::uint8_t>((gr * e + 32) / 64);
      row[j * 4 + 2] = static_cast<std::uint8_t>((r * e + 32) / 64);
      row[j * 4 + 3] = static_cast<std::uint8_t>((255 * e + 32) / 64);
    }
  }
}

}  // namespace kestrune::ui
