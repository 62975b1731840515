// Content-defined chunking (FastCDC: a gear rolling hash with normalised
// chunking). A cut depends only on the bytes just before it, so an insertion
// or a change moves the cuts near it and no others: two versions of a file
// share every chunk away from what changed, whatever moved the bytes.
//
// The cut points are part of the chunk store's format: the packer cuts the
// new file and the player cuts its old copy, and only chunks cut the same way
// match. The gear table and the parameters below must never change for a
// store; an index records the parameters it was cut with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/base/cancel.h"
#include "core/base/error.h"

namespace kestrune {

class Reader;

struct ChunkParams {
  std::uint32_t min = 0;  // no cut before this many bytes
  std::uint32_t avg = 0;  // a power of two: the size the masks aim at
  std::uint32_t max = 0;  // a cut here at the latest
  bool operator==(const ChunkParams&) const = default;
};

// 64 KiB to 1 MiB around 256 KiB: a game file of 2 GB becomes about 8,000
// chunks (an index of a few hundred KB), and one changed byte costs one
// chunk of about 256 KiB.
inline constexpr ChunkParams kDefaultChunkParams{64 * 1024, 256 * 1024, 1024 * 1024};

// Whether a chunker can use these (min at least the hash's 64-byte reach,
// min < avg < max, avg a power of two, max at most 64 MiB).
bool validChunkParams(const ChunkParams& p);

// The length of the chunk that starts at data[0]: data holds what follows the
// chunk's start, at least p.max bytes unless the data ends sooner. Never more
// than data.size(), and less than p.min only when data is shorter.
std::size_t chunkLength(std::span<const std::uint8_t> data, const ChunkParams& p);

// Cuts everything `in` gives into chunks and hands each one, in order, to
// `chunk` (the span lives until the call returns). The first failure of a
// read or of `chunk` stops it. p must be valid.
Status ChunkStream(const CancelToken& token,
                   Reader& in,
                   const ChunkParams& p,
                   const std::function<Status(std::span<const std::uint8_t>)>& chunk);

}  // namespace kestrune
