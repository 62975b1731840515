// Whether downloaded bytes are a background picture the window can show.
#include "core/base/format.h"
#include "core/net/remote_settings.h"
#include "core/platform/image.h"

namespace kestrune {

bool backgroundSizeAllowed(std::int64_t width, std::int64_t height) {
  return width >= 1 && width <= kMaxBackgroundSide && height >= 1 && height <= kMaxBackgroundSide &&
         width * height <= kMaxBackgroundPixels;
}

Status validateBackground(std::string_view bytes) {
  auto info = ReadImageInfo(bytes);
  if (!info)
    return Fail(info.error());
  if (!backgroundSizeAllowed(info->width, info->height))
    return Failf(kBackgroundSizeText);
  // The animation flag of the extended WebP header: the window shows still
  // pictures only.
  if (info->format == ImageFormat::kWebP && bytes.size() > 20 && bytes.substr(12, 4) == "VP8X" &&
      (static_cast<std::uint8_t>(bytes[20]) & 2) != 0) {
    return Failf(kAnimatedWebPText);
  }
  auto decoded = DecodeImage(bytes);
  if (!decoded)
    return Fail(decoded.error());
  return {};
}

}  // namespace kestrune
