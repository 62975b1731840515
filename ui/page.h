// The controls of the player pages, as plain data: id, class, caption, kind
// and logical rectangle. The Win32 layer creates exactly these; the state
// machine and the tests read the same list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/settings.h"

namespace kestrune::ui {

// kLabel is a text painted on the page background (id 0), not a window.
// kListBox is the administrator's list (file list, targets, server folders).
// An edit box's kind says "multiline" or "password" where it is one.
enum class ControlClass { kButton, kEdit, kLogBox, kLanguage, kLabel, kListBox };

struct ControlSpec {
  int id = 0;
  ControlClass cls = ControlClass::kButton;
  std::string caption;  // already as the player reads it; an edit box's text
  std::string kind;     // button kind: "play", "update", "danger", "link", ...
  int x = 0, y = 0, w = 0, h = 0;
  bool checked = false;  // check buttons
  std::string tooltip;   // already translated; glyph-only buttons carry one
  bool operator==(const ControlSpec&) const = default;
};

// The language list of the selector, in its fixed order.
struct LanguageChoice {
  const char* code;
  const char* caption;
};
inline constexpr LanguageChoice kLanguageChoices[] = {
    {"ru", "RU · Русский"}, {"en", "EN · English"},   {"uk", "UK · Українська"},
    {"es", "ES · Español"}, {"pt", "PT · Português"}, {"el", "EL · Ελληνικά"},
};
// The index of `code` in the list, or -1.
int LanguageIndex(std::string_view code);

struct PageInput {
  const Settings* settings = nullptr;
  bool configLoaded = false;
  int page = 0;
  int width = 0;  // client size in logical pixels
  int height = 0;
  // Translates a source caption into the player's language.
  std::function<std::string(std::string_view)> translate;
  // Width in logical pixels of a link caption in the link button font.
  std::function<double(std::string_view)> measureLink;
};

// The controls of the current player page, the window actions included, and
// its labels (class kLabel), in creation order.
std::vector<ControlSpec> PlayerPage(const PageInput& in);

// A logical rectangle in device pixels: each edge scaled and rounded apart.
struct DeviceRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DeviceRect&) const = default;
};
DeviceRect ToDevice(int x, int y, int w, int h, double scale);

}  // namespace kestrune::ui
