/*
 * Fuzz target for icons: an icon file the check accepts must give an icon section of the fixed
 * size, and an icon made from the input as a PNG must pass that check.
 */
#include "core/launcher/icon.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string Icon(std::string_view input) {
  if (launcherICOFrames(input)) {
    auto section = launcherIconResources(input, 0x7000);
    if (!section)
      return "an accepted icon file makes no icon section: " + section.error().message();
    if (section->bytes.size() != iconSectionSize())
      return "an icon section of another size";
  }
  auto ico = launcherICOFromPNG(input);
  if (ico && !launcherICOFrames(*ico))
    return "the icon made of a PNG is refused by the icon check";
  return {};
}

}  // namespace kestrune::fuzz
