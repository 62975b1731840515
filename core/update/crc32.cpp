/*
 * Computes zlib's CRC-32, folding whole 16-byte blocks with carry-less multiply when the CPU has
 * it and finishing the rest with zlib.
 */
#include "core/update/crc32.h"

#include <zlib.h>

#include "core/platform/crc32_clmul.h"

namespace kestrune {

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t len) {
  if (len >= 64 && Crc32ExtensionsAvailable()) {
    // For example, a length of 100 gives a bulk of 96, leaving 4 bytes for zlib.
    std::size_t bulk = len & ~std::size_t{15};
    crc = Crc32FoldBlocks(crc, data, bulk);
    data += bulk;
    len -= bulk;
  }
  return static_cast<std::uint32_t>(crc32_z(crc, data, len));
}

}  // namespace kestrune
