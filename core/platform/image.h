// Picture decoding for the launcher's icon and background: PNG and JPEG
// through stb_image, WebP through libwebp, and the Catmull-Rom scaler of
// stb_image_resize. Pictures come from outside (an administrator's PNG, a
// server's background), so the header is read and checked before anything
// is decoded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

enum class ImageFormat { kUnknown, kPNG, kJPEG, kWebP };

// What the header of a picture says, read without decoding the pixels.
struct ImageInfo {
  ImageFormat format = ImageFormat::kUnknown;
  int width = 0;
  int height = 0;
};

// Pixels as R, G, B, A bytes, rows top first, not premultiplied.
struct RGBAImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The format by its signature bytes.
ImageFormat SniffImageFormat(std::string_view data);

// Reads the header of a PNG, JPEG or WebP picture; anything else, or a
// damaged header, is an error.
Result<ImageInfo> ReadImageInfo(std::string_view data);

// Decodes a whole PNG, JPEG or WebP picture.
Result<RGBAImage> DecodeImage(std::string_view data);

// Scales a picture to width x height with the Catmull-Rom cubic filter.
RGBAImage ResizeCatmullRom(const RGBAImage& image, int width, int height);

}  // namespace kestrune
