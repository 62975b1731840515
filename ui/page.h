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

enum class ControlClass { kButton, kEdit, kLogBox, kLanguage };

struct ControlSpec {
  int id = 0;
  ControlClass cls = ControlClass::kButton;
  std::string caption;  // already as the player reads it
  std::string kind;     // button kind: "play", "update", "danger", "link", ...
  int x = 0, y = 0, w = 0, h = 0;
};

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

// The controls of the current player page, the window actions included.
std::vector<ControlSpec> PlayerPage(const PageInput& in);

}  // namespace kestrune::ui
