// The window's font cache: one font object per face, device-pixel size and
// weight, shared by every painter and kept until the window's run ends.
#pragma once

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "core/base/error.h"
#include "core/platform/scoped.h"

namespace kestrune::ui {

class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  ~FontCache() = default;

  // The font of `face` at `size` logical pixels scaled by `scale`, with
  // `weight` (400, 600, 700). A font that cannot be created gives the stock
  // GUI font, which is not cached, so the next use tries again.
  HFONT namedFont(const std::string& face, double size, int weight, double scale);

  std::size_t size() const { return fonts_.size(); }

 private:
  using fontKey = std::tuple<std::string, int, int>;
  std::map<fontKey, ScopedFont> fonts_;
};

// Writes the installed font list ("fonts.txt", see ui/font_list.h) to
// `path` atomically.
Status writeInstalledFontList(const std::filesystem::path& path);

}  // namespace kestrune::ui
