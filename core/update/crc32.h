// CRC-32 as zlib computes it (ZIP entries), with the CPU's carry-less
// multiply where present: zlib's own table walk is the slowest step of
// installing a large file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// Continues `crc` (0 to start) over `len` bytes; the same value as zlib's
// crc32_z(crc, data, len).
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t len);

}  // namespace kestrune
