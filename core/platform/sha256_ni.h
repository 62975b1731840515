// SHA-256 compression with the CPU's SHA extensions. Only call these when
// Sha256ExtensionsAvailable() says the CPU has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune {

// Whether this CPU has the SHA, SSSE3 and SSE4.1 instructions the fast
// compression needs.
bool Sha256ExtensionsAvailable();

// Runs the compression function over `blocks` 64-byte blocks at `data`,
// updating the eight state words.
void Sha256CompressBlocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);

}  // namespace kestrune
