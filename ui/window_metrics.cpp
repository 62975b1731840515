/*
 * Computes the window's geometry and a few of its strings: the first size and centred position
 * from a scale factor and screen size, the minimum tracking size, the vertical centring of an edit
 * line, a language code from a Windows language id, and the player window title. The functions
 * share only the constant sizes below.
 */
#include "ui/window_metrics.h"

#include <algorithm>
#include <cmath>

namespace kestrune::ui {
namespace {

constexpr Size kPlayerBase{1040, 690};
constexpr Size kAdminBase{1140, 810};
constexpr Size kPlayerMinimum{930, 640};
constexpr Size kAdminMinimum{1080, 770};
constexpr int kScreenMarginX = 40;
constexpr int kScreenMarginY = 64;

}  // namespace

int Scaled(double logical, double scale) {
  // Rounds half up, e.g. 1040 * 1.25 = 1300 and 930 * 1.5 = 1395.
  return static_cast<int>(std::floor(logical * scale + 0.5));
}

Placement InitialPlacement(bool admin, double scale, Size screen) {
  Size base = admin ? kAdminBase : kPlayerBase;
  Placement p;
  // Clamps to the screen less its margin: 1040 at scale 2 on a 1920-wide screen gives 2080, then
  // 1880, so x = 20.
  p.w = std::min(Scaled(base.w, scale), screen.w - kScreenMarginX);
  p.h = std::min(Scaled(base.h, scale), screen.h - kScreenMarginY);
  p.x = (screen.w - p.w) / 2;
  p.y = (screen.h - p.h) / 2;
  return p;
}

Size MinimumTrackSize(bool admin, double scale, Size workArea) {
  Size out;
  if (admin) {
    // The admin minimum is not scaled, only clamped.
    out = kAdminMinimum;
  } else {
    out = {Scaled(kPlayerMinimum.w, scale), Scaled(kPlayerMinimum.h, scale)};
  }
  // A work area of zero or less leaves that side unclamped.
  if (workArea.w > 0)
    out.w = std::min(out.w, workArea.w);
  if (workArea.h > 0)
    out.h = std::min(out.h, workArea.h);
  return out;
}

EditBand CentredEditBand(int height, int lineHeight, int border) {
  const int spare = std::max(height - 2 * border - std::max(lineHeight, 0), 0);
  return {border + spare / 2, border + spare - spare / 2};
}

std::string LanguageOfLangId(std::uint16_t langId) {
  // The mask keeps the primary language bits, and unlisted languages fall back to "en".
  switch (langId & 0x3FF) {
    case 0x08:
      return "el";
    case 0x0A:
      return "es";
    case 0x16:
      return "pt";
    case 0x19:
      return "ru";
    case 0x22:
      return "uk";
    default:
      return "en";
  }
}

std::string ExecutableStem(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last extension is removed, so "a.b.exe" gives "a.b", and a name with no dot is kept
  // whole.
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos)
    name = name.substr(0, dot);
  return std::string(name);
}

std::string PlayerWindowTitle(bool configLoaded,
                              std::string_view title,
                              std::string_view executable) {
  if (configLoaded)
    return std::string(title) + " - Launcher";
  return ExecutableStem(executable);
}

}  // namespace kestrune::ui
