/*
 * Produces PNG and JPEG bytes in memory. EncodePNG and SolidJPEG hand a pixel buffer to
 * stb_image_write, whose callback appends to a std::string. PNGHeaderOnly assembles the signature
 * and one IHDR chunk by hand.
 */
#include "tests/support/png_writer.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBIW_WINDOWS_UTF8
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <array>

namespace kestrune::test {

namespace {

// ctx is the output string, and every block the encoder emits is appended to it.
void append(void* ctx, void* data, int size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
}

// Bitwise CRC-32 of the kind PNG chunks carry. 0u - (c & 1) is all ones when the low bit is set
// and zero otherwise, so the polynomial is xored in only for set bits, without a branch.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Big-endian, as PNG stores integers: 13 becomes 00 00 00 0D.
void be32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i)
    out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string EncodePNG(int width, int height, const std::vector<std::uint8_t>& rgba) {
  std::string out;
  // The stride is width * 4, so rgba must hold width * height * 4 bytes with no row padding.
  stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

std::string SolidPNG(int width,
                     int height,
                     std::uint8_t r,
                     std::uint8_t g,
                     std::uint8_t b,
                     std::uint8_t a) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return EncodePNG(width, height, px);
}

std::string SolidJPEG(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < px.size(); i += 3) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
  }
  std::string out;
  stbi_write_jpg_to_func(append, &out, width, height, 3, px.data(), 90);
  return out;
}

std::string PNGHeaderOnly(int width, int height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string chunk = "IHDR";
  be32(chunk, static_cast<std::uint32_t>(width));
  be32(chunk, static_cast<std::uint32_t>(height));
  chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
  // The length counts only the 13 data bytes (4 for width, 4 for height, 5 of flags). The CRC
  // after them also covers the type, which is why chunk starts with IHDR.
  be32(out, 13);
  out += chunk;
  be32(out, crc32(chunk));
  return out;
}

}  // namespace kestrune::test
