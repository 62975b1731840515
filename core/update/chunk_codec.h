// How a chunk is stored: one zstd frame of its bytes, named by the SHA-256
// of the bytes before compression (ChunkObjectName). The packer compresses,
// the publisher and the player decompress and check the name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

// zstd's own default: about as small as its slower levels on game data, and
// fast enough that a pack still runs at the speed of its Deflate.
inline constexpr int kChunkZstdLevel = 3;

// One zstd frame of `data`, with its content size recorded in the frame.
Result<std::string> CompressChunk(std::span<const std::uint8_t> data);

// The bytes of a stored chunk that must come to exactly `length` bytes;
// anything else (another size, a damaged frame, bytes after the frame) is
// refused without producing more than `length` bytes.
Result<std::vector<std::uint8_t>> DecompressChunk(std::span<const std::uint8_t> packed,
                                                  std::size_t length);

// Whether a stored chunk decompresses to bytes whose SHA-256 is `sha256`
// (lower-case hex). The length is not known beforehand here: it is read
// from the frame and limited to `maxLength`.
Status CheckStoredChunk(std::span<const std::uint8_t> packed,
                        std::string_view sha256,
                        std::size_t maxLength);

}  // namespace kestrune
