// CRC-32 (the ZIP and gzip polynomial) folded with carry-less multiplication.
// Only call the folding when Crc32ExtensionsAvailable() says the CPU has the
// instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// Whether this CPU has the PCLMULQDQ and SSE4.1 instructions the folding needs.
bool Crc32ExtensionsAvailable();

// Continues a CRC-32 over `len` bytes at `data`, where `len` is at least 64
// and a multiple of 16. `crc` and the result are the usual finished values
// (as zlib's crc32 takes and returns them).
std::uint32_t Crc32FoldBlocks(std::uint32_t crc, const std::uint8_t* data, std::size_t len);

}  // namespace kestrune
