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
  Color hoverBorder = 0;
  // A check button's box: its border, lit by hover and focus as the frame.
  Color box = 0;
  int borderWidth = 1;  // logical pixels
  bool pressed = false;
  bool disabled = false;
  bool focused = false;
  // The caption is darker than its fill (the play, update and primary
  // buttons): it is drawn at least semibold, since thin dark strokes
  // smoothed onto a light fill fade to a grey that hardly reads.
  bool darkCaption = false;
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

// What a screen reader is told of an owner-drawn check button, whose
// system proxy sees only a push button: the MSAA role and state bits.
inline constexpr long kRoleCheckButton = 0x2C;  // ROLE_SYSTEM_CHECKBUTTON
inline constexpr unsigned kStateUnavailable = 0x1;
inline constexpr unsigned kStateFocused = 0x4;
inline constexpr unsigned kStateChecked = 0x10;
inline constexpr unsigned kStateFocusable = 0x100000;
unsigned checkButtonState(bool checked, bool focused, bool enabled);

}  // namespace kestrune::ui
