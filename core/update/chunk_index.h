// The chunk index of one file version: the chunks that make up the file, in
// order, each named by the SHA-256 of its bytes. The packer writes one per
// changed file beside the archives; a player that holds an older copy of
// the file fetches it, takes the chunks it already has from that copy and
// downloads the rest. Indexes and chunks are named by their content, so a
// publish never changes one that exists.
//
//   kestrune-chunks 1
//   params <min> <avg> <max>
//   file <size> <SHA-256 of the file>
//   <offset> <length> <SHA-256 of the chunk> <compressed size>   (one per chunk)
//
// Lines end with LF; the chunks follow each other from offset 0 and end at
// the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/update/chunker.h"

namespace kestrune {

struct ChunkRef {
  std::int64_t offset = 0;
  std::uint32_t length = 0;
  std::string sha256;        // lower-case hex, of the uncompressed bytes
  std::uint32_t packed = 0;  // size of the stored, compressed object
  bool operator==(const ChunkRef&) const = default;
};

struct ChunkIndex {
  ChunkParams params;
  std::int64_t size = 0;
  std::string sha256;  // of the whole file
  std::vector<ChunkRef> chunks;
  bool operator==(const ChunkIndex&) const = default;
};

// Reads an index from a server; anything that does not describe the chunks
// of a file of the stated size, cut within the stated bounds, is refused.
Result<ChunkIndex> ParseChunkIndex(std::string_view text);
std::string ChunkIndexText(const ChunkIndex& index);

// Where objects live below the store's root (the patch's output folder on
// the packer's side, the archive address on the player's):
// "chunks/ab/<SHA-256>.zst" and "indexes/ab/<SHA-256>.idx".
std::string ChunkObjectName(std::string_view sha256);
std::string IndexObjectName(std::string_view sha256);

// An index's lines are short; a server's line this long is not one.
inline constexpr std::size_t kMaxChunkIndexBytes = 64u * 1024 * 1024;

}  // namespace kestrune
