#include "core/net/remote_settings.h"
#include "core/platform/image.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string Background(std::string_view input) {
  auto info = ReadImageInfo(input);
  bool accepted = bool(validateBackground(input));
  if (accepted && (!info || !backgroundSizeAllowed(info->width, info->height)))
    return "a background was accepted whose header is refused";
  // Decoding is bounded by the size check; a picture too large to show is
  // never decoded, as the loader never decodes it.
  if (!info || !backgroundSizeAllowed(info->width, info->height))
    return {};
  auto picture = DecodeImage(input);
  if (!picture)
    return {};
  if (picture->width != info->width || picture->height != info->height)
    return "the decoded picture's size differs from its header's";
  if (picture->pixels.size() != static_cast<std::size_t>(picture->width) * picture->height * 4)
    return "the decoded picture has the wrong number of pixels";
  return {};
}

}  // namespace kestrune::fuzz
