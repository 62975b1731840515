// How an owner-drawn button looks in a given state: its fill, border and
// text colours and its border width, decided from its kind, the owner-draw
// item state, the hover value and the theme. Plain C++; the Win32 painter
// draws exactly what this returns.
#pragma once

#include <string_view>

#include "core/settings/settings.h"
#include "ui/colors.h"

namespace kestrune::ui {

// Owner-draw item state bits as the button and combo box controls set them.
inline constexpr unsigned kItemSelected = 0x0001;     // ODS_SELECTED: pushed, or the list's item
inline constexpr unsigned kItemDisabled = 0x0004;     // ODS_DISABLED
inline constexpr unsigned kItemFocus = 0x0010;        // ODS_FOCUS
inline constexpr unsigned kItemNoFocusRect = 0x0200;  // ODS_NOFOCUSRECT
inline constexpr unsigned kItemComboEdit = 0x1000;    // ODS_COMBOBOXEDIT

// The hover colours of buttons (and of link buttons with `link`).
Palette hoverPalette(const Theme& theme, bool link);

// The theme's accent colour.
Color accentColor(const Theme& theme);

struct ButtonLook {
  Color top = 0;
  Color bottom = 0;
  Color border = 0;
  Color text = 0;
  Color hoverBorder = 0;  // also the check box's hover tint
  int borderWidth = 1;    // logical pixels
  bool pressed = false;
  bool disabled = false;
  bool focused = false;
};

struct ButtonInput {
  std::string_view kind;
  bool primary = false;  // "primary", or the tab of the current page
  unsigned itemState = 0;
  double hover = 0;      // 0 (at rest) to 1 (hovered)
  bool running = false;  // an operation runs (the danger button glows)
  // High-contrast mode: the system's colours replace the theme's.
  bool highContrast = false;
  Color systemFace = 0, systemText = 0, systemGrayText = 0, systemHighlight = 0;
};

ButtonLook buttonLook(const Theme& theme, const ButtonInput& in);

}  // namespace kestrune::ui
