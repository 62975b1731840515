/*
 * Runs the input through every launcher-image reader for the sanitizers, then checks the writers:
 * applying the default icon keeps the image's size, and a launcher built from the input, with no
 * icon and with the default one, reads back the addresses, fallback flag and version it was given.
 */
#include "core/launcher/icon.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_stamp.h"
#include "core/platform/pe.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string LauncherImage(std::string_view input) {
  BytesReaderAt in(input);
  if (auto pe = ParsePE(in)) {
    for (const auto& section : pe->Sections)
      (void)ReadSectionData(in, section, 1 << 24);
  }
  (void)readBuildRecord(in);
  (void)readLauncherVersion(in);

  // Static, so the default icon is built once per process and shared by every input.
  static const std::string icon = defaultLauncherICO();
  std::string withIcon(input);
  if (applyLauncherIcon(withIcon, icon) && withIcon.size() != input.size())
    return "applying an icon changed the image's size";

  const std::vector<std::string> urls = {"https://a.example.net/upd/sets.cfg",
                                         "http://b.example.net:8080/sets.cfg"};
  for (std::string_view ico : {std::string_view{}, std::string_view(icon)}) {
    auto built = launcherImageWithSettings(std::string(input), urls, true, "2.0-rc_1", ico);
    // An input that gives no launcher is no fault; only a launcher that is built must read back.
    if (!built)
      continue;
    BytesReaderAt out(*built);
    auto end = launcherTrailerEnd(out);
    if (!end)
      return "the built launcher's end does not read: " + end.error().message();
    auto trailer = readLauncherTrailer(out, *end);
    if (!trailer || trailer->urls != urls || !trailer->httpFallback)
      return "the built launcher does not carry the addresses it was given";
    auto version = readLauncherVersion(out);
    if (!version || *version != "2.0-rc_1")
      return "the built launcher does not carry the version it was given";
  }
  return {};
}

}  // namespace kestrune::fuzz
