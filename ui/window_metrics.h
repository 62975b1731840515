// Sizes and names of the launcher window that follow from the screen, the
// scale and the mode, kept apart from Win32 so that they are testable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::ui {

struct Size {
  int w = 0;
  int h = 0;
  bool operator==(const Size&) const = default;
};

struct Placement {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const Placement&) const = default;
};

// Whole part of v + 0.5: how every logical size becomes device pixels.
int Scaled(double logical, double scale);

// The first placement of the window on a screen of `screen` pixels: the
// base size scaled, kept 40 × 64 pixels inside the screen, and centred.
Placement InitialPlacement(bool admin, double scale, Size screen);

// The smallest size the user may drag the window to. It never exceeds the
// monitor's work area, so that on a small screen at a large scale the
// window still fits and its lower buttons stay reachable.
Size MinimumTrackSize(bool admin, double scale, Size workArea);

// A one-line edit box draws its line at the top of its client area: the
// rows above and below the client area (the frame of `border` pixels
// included) that put a line of `lineHeight` pixels in the middle of a box
// `height` pixels high. A box too low for the line keeps only its frame.
struct EditBand {
  int top = 0;
  int bottom = 0;
  bool operator==(const EditBand&) const = default;
};
EditBand CentredEditBand(int height, int lineHeight, int border);

// The language code of a Windows user interface language id.
std::string LanguageOfLangId(std::uint16_t langId);

// The executable's file name without its extension.
std::string ExecutableStem(std::string_view path);

// The window title: "<Title> - Launcher" once settings are loaded,
// otherwise the executable's name without extension.
std::string PlayerWindowTitle(bool configLoaded,
                              std::string_view title,
                              std::string_view executable);

}  // namespace kestrune::ui
