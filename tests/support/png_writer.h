// Small PNG and JPEG pictures for tests, encoded in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::test {

// A PNG of width x height RGBA pixels (rows top first).
std::string EncodePNG(int width, int height, const std::vector<std::uint8_t>& rgba);
// A PNG of one colour.
std::string SolidPNG(int width,
                     int height,
                     std::uint8_t r,
                     std::uint8_t g,
                     std::uint8_t b,
                     std::uint8_t a = 255);
// A baseline JPEG of one colour (quality 90).
std::string SolidJPEG(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Only the signature and IHDR chunk of a PNG of the given size (a header
// that claims a size without the pixels).
std::string PNGHeaderOnly(int width, int height);

}  // namespace kestrune::test
