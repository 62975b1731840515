#include "core/platform/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/format.h"

// The decoders are third-party C written for many compilers; their own
// warnings say nothing about our code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

#include <webp/decode.h>

namespace kestrune {

namespace {

// Why the decoder refused a picture, in its own words (English): kept with
// the error for the log, never shown as the message.
Error decoderWords() {
  const char* why = stbi_failure_reason();
  return Error(why ? why : "stb_image");
}

constexpr std::string_view kPNGSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kJPEGSignature{"\xFF\xD8\xFF", 3};

const stbi_uc* bytes(std::string_view data) {
  return reinterpret_cast<const stbi_uc*>(data.data());
}

// stb_image takes an int length; pictures this program reads are far below.
bool fitsInt(std::string_view data) {
  return data.size() <= 0x7fffffffu;
}

// The JPEG decoder trusts a Huffman table's code counts: a table that
// declares more than 256 codes, or more than its segment holds, makes it
// write past its arrays. Every table of the file (progressive pictures
// define more between their scans) is checked before the decoder sees it.
Status jpegTablesSound(std::string_view data) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(data[i]); };
  std::size_t p = 2;  // after SOI
  while (p + 4 <= data.size()) {
    if (at(p) != 0xFF)
      return {};  // not a marker where one belongs: the decoder refuses it
    std::uint8_t marker = at(p + 1);
    if (marker == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    if (marker == 0xD9)  // EOI
      return {};
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      p += 2;
      continue;
    }
    std::size_t length = static_cast<std::size_t>(at(p + 2)) << 8 | at(p + 3);
    if (length < 2)
      return {};
    std::size_t end = std::min(data.size(), p + 2 + length);
    if (marker == 0xC4) {
      std::size_t q = p + 4;
      while (q < end) {
        if (q + 17 > end)
          return Failf("JPEG: a Huffman table is shorter than its header");
        std::size_t codes = 0;
        for (std::size_t i = 1; i <= 16; ++i)
          codes += at(q + i);
        if (codes > 256 || q + 17 + codes > end)
          return Failf("JPEG: a Huffman table declares %d codes", codes);
        q += 17 + codes;
      }
    }
    p += 2 + length;
    if (marker == 0xDA) {
      // Entropy-coded data up to the next marker that is not a stuffed
      // zero, a restart or a fill byte.
      while (p + 1 < data.size() && !(at(p) == 0xFF && at(p + 1) != 0 && at(p + 1) != 0xFF &&
                                      !(at(p + 1) >= 0xD0 && at(p + 1) <= 0xD7))) {
        ++p;
      }
    }
  }
  return {};
}

}  // namespace

ImageFormat SniffImageFormat(std::string_view data) {
  if (data.starts_with(kPNGSignature))
    return ImageFormat::kPNG;
  if (data.starts_with(kJPEGSignature))
    return ImageFormat::kJPEG;
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP") {
    return ImageFormat::kWebP;
  }
  return ImageFormat::kUnknown;
}

Result<ImageInfo> ReadImageInfo(std::string_view data) {
  ImageInfo info;
  info.format = SniffImageFormat(data);
  switch (info.format) {
    case ImageFormat::kUnknown:
      return Failf("неизвестный формат изображения");
    case ImageFormat::kPNG:
    case ImageFormat::kJPEG: {
      if (info.format == ImageFormat::kJPEG) {
        if (auto sound = jpegTablesSound(data); !sound)
          return Fail(Error("повреждён заголовок изображения", sound.error()));
      }
      int comp = 0;
      if (!fitsInt(data) || !stbi_info_from_memory(bytes(data), static_cast<int>(data.size()),
                                                   &info.width, &info.height, &comp)) {
        return Fail(Error("повреждён заголовок изображения", decoderWords()));
      }
      break;
    }
    case ImageFormat::kWebP:
      if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &info.width,
                       &info.height)) {
        return Failf("повреждён заголовок изображения WebP");
      }
      break;
  }
  return info;
}

Result<RGBAImage> DecodeImage(std::string_view data) {
  auto info = ReadImageInfo(data);
  if (!info)
    return Fail(info.error());
  RGBAImage out;
  if (info->format == ImageFormat::kWebP) {
    int w = 0, h = 0;
    std::uint8_t* px =
        WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &w, &h);
    if (!px)
      return Failf("изображение WebP повреждено");
    out.width = w;
    out.height = h;
    out.pixels.assign(px, px + static_cast<std::size_t>(w) * h * 4);
    WebPFree(px);
    return out;
  }
  int w = 0, h = 0, comp = 0;
  stbi_uc* px = stbi_load_from_memory(bytes(data), static_cast<int>(data.size()), &w, &h, &comp, 4);
  if (!px)
    return Fail(Error("изображение повреждено", decoderWords()));
  out.width = w;
  out.height = h;
  out.pixels.assign(px, px + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(px);
  return out;
}

RGBAImage ResizeCatmullRom(const RGBAImage& image, int width, int height) {
  RGBAImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, image.width * 4,
                             out.pixels.data(), width, height, width * 4, 4, 3, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

}  // namespace kestrune
