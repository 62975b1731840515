#include "ui/button_look.h"

#include <algorithm>
#include <cmath>

namespace kestrune::ui {
namespace {

constexpr Color kHoverDefault = Hex(0x8B46CF);
constexpr Color kHoverBottom = Hex(0x512585);
constexpr Color kHoverBorder = Hex(0xDAABFF);
// A hovered check button's row takes this much of the hover fill: the full
// fill of a button would bury its box and caption.
constexpr double kCheckHoverFill = 0.3;
// How far focus moves a border towards the hover border.
constexpr double kFocusMix = 0.65;

}  // namespace

Palette hoverPalette(const Theme& theme, bool link) {
  const HexColor& base = link ? theme.Controls.TopButtonsHover : theme.Controls.ButtonHover;
  return buttonPalette(themeColor(base.value, kHoverDefault), kHoverDefault, kHoverBottom,
                       kHoverBorder, 0.35);
}

Color accentColor(const Theme& theme) {
  return themeColor(theme.Accent.Color, kDefaultAccent);
}

ButtonLook buttonLook(const Theme& theme, const ButtonInput& in) {
  ButtonLook look;
  const std::string_view kind = in.kind;
  const bool link = kind == "link";
  Palette base{Hex(0x404040), Hex(0x2A2A2A), Hex(0x5B5B5B)};
  Color text = kTextColor;
  if (in.primary) {
    Color a = accentColor(theme);
    base = {mixColor(a, kWhite, 0.08), mixColor(a, Hex(0x1A2533), 0.38), mixColor(a, kWhite, 0.35)};
    text = Hex(0x0F161F);
  } else if (kind == "play") {
    constexpr Color def = Hex(0xFFB74C);
    base = buttonPalette(themeColor(theme.Controls.PlayButton.value, def), def, Hex(0xE58026),
                         Hex(0xFFD596), 0.15);
    text = Hex(0x24172D);
  } else if (link) {
    constexpr Color def = Hex(0x493159);
    base = buttonPalette(themeColor(theme.Controls.TopButtons.value, def), def, Hex(0x2B1D39),
                         Hex(0xB08AC6), 0.35);
    text = themeColor(theme.Buttons.Color, Hex(0xF8EDFF));
  } else if (kind == "danger") {
    base = in.running ? Palette{Hex(0xA9354C), Hex(0x6F1F33), Hex(0xF48EA3)}
                      : Palette{Hex(0x70333D), Hex(0x48202A), Hex(0xCD7281)};
    text = Hex(0xFFEFF2);
  } else if (kind == "update") {
    constexpr Color def = Hex(0x32CD32);
    base = buttonPalette(themeColor(theme.Controls.UpdateButton.value, def), def, def,
                         Hex(0x78E878), 0);
    text = Hex(0x0E2613);
  }
  // A check button rests on the window's background without a frame; hover
  // tints its row and focus draws its ring, as on the other buttons.
  const bool check = kind == "check";
  if (check)
    base = {kBackgroundColor, kBackgroundColor, kBackgroundColor};

  Palette hover = hoverPalette(theme, link);
  double v = std::clamp(in.hover, 0.0, 1.0);
  const double fill = check ? kCheckHoverFill * v : v;
  look.top = mixColor(base.top, hover.top, fill);
  look.bottom = mixColor(base.bottom, hover.bottom, fill);
  look.border = mixColor(base.border, hover.border, v);
  look.hoverBorder = hover.border;

  look.focused = (in.itemState & kItemFocus) && !(in.itemState & kItemNoFocusRect);
  if (look.focused)
    look.border = mixColor(look.border, hover.border, kFocusMix);
  look.box = mixColor(kLineColor, hover.border, look.focused ? std::max(v, kFocusMix) : v);
  // The button control reports a pushed button with ODS_SELECTED and a
  // disabled one with ODS_DISABLED.
  look.pressed = (in.itemState & kItemSelected) != 0;
  look.disabled = (in.itemState & kItemDisabled) != 0;
  if (look.pressed) {
    look.top = mixColor(look.top, kBlack, 0.16);
    look.bottom = mixColor(look.bottom, kBlack, 0.16);
    look.border = mixColor(look.border, hover.border, 0.7);
  }
  look.text = link ? text : readableButtonText(text, look.top, look.bottom);
  if (look.disabled) {
    look.border = Hex(0x3A3A3A);
    look.top = Hex(0x282828);
    look.bottom = Hex(0x222222);
    look.text = Hex(0x6A6A6A);
    look.box = Hex(0x3A3A3A);
    if (check)
      look.top = look.bottom = look.border = kBackgroundColor;
  }

  look.darkCaption =
      !look.disabled && luminance(look.text) < luminance(mixColor(look.top, look.bottom, 0.5));
  look.borderWidth = look.focused && !look.disabled ? 2 : 1;
  if (link)
    look.borderWidth = 3;
  if (kind == "play" && !look.disabled) {
    look.borderWidth = std::max(look.borderWidth, static_cast<int>(std::floor(2 * v + 0.5)) + 1);
  }

  if (in.highContrast) {
    // The user's own colours: a plain face with a text-coloured border, the
    // highlight colour for focus and hover, grey text when disabled.
    look.top = look.bottom = in.systemFace;
    look.border = (look.focused || v > 0.5) && !look.disabled ? in.systemHighlight : in.systemText;
    look.text = look.disabled ? in.systemGrayText : in.systemText;
    look.hoverBorder = in.systemHighlight;
    look.box = look.border;
  }
  return look;
}

unsigned checkButtonState(bool checked, bool focused, bool enabled) {
  // A disabled control takes no focus: it is unavailable instead.
  if (!enabled)
    return kStateUnavailable | (checked ? kStateChecked : 0);
  return kStateFocusable | (focused ? kStateFocused : 0) | (checked ? kStateChecked : 0);
}

}  // namespace kestrune::ui
