// The packer's side of the chunk store in the output folder: every chunk
// once, zstd-compressed, under "chunks/ab/<SHA-256>.zst", and one index per
// file version under "indexes/ab/<SHA-256>.idx". Both are named by their
// content and created in one rename from a temporary: an object that exists
// is never written again, so identical chunks of different files and
// releases are stored once, and a name always holds complete bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base/error.h"
#include "core/platform/safe_paths.h"
#include "core/update/chunk_index.h"

namespace kestrune {

// The store's two folders below the output folder.
inline constexpr const char* kChunksFolder = "chunks";
inline constexpr const char* kIndexesFolder = "indexes";

// Files this small are one chunk whatever they hold: a delta could only
// fetch that chunk, so they get no index and are always fetched whole.
inline constexpr std::int64_t kSmallestChunkedFile = kDefaultChunkParams.min + 1;

struct ChunkStoreCounts {
  std::int64_t written = 0;       // chunks this run stored
  std::int64_t writtenBytes = 0;  // their stored (compressed) size
  std::int64_t present = 0;       // chunks the store already held
  std::int64_t indexes = 0;       // indexes written or already held
};

// Thread-safe: the packer's workers share one.
class ChunkStore {
 public:
  // `output` is the checked output folder's joiner; `temp` a folder on the
  // same volume for the temporaries (the packer's staging folder).
  ChunkStore(SafeJoiner& output, std::filesystem::path temp)
      : output_(output), temp_(std::move(temp)) {}

  // Stores one chunk (its SHA-256 given) unless the store holds it; returns
  // the size of the stored object.
  Result<std::uint32_t> Put(std::span<const std::uint8_t> data, const std::string& sha256);
  // Stores an index; returns its SHA-256 (its name is IndexObjectName of it).
  Result<std::string> PutIndex(const ChunkIndex& index);

  ChunkStoreCounts Counts() const;

 private:
  // Creates `name` with `bytes` unless it exists; returns the object's size.
  // Stores `bytes` under `name` unless another writer got there first;
  // `won` says which (the count of chunks written counts only the winner).
  Result<std::int64_t> create(const std::string& name, std::string_view bytes, bool* won = nullptr);
  Result<std::int64_t> existing(const std::string& name);

  SafeJoiner& output_;
  std::filesystem::path temp_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::uint32_t> known_;  // chunk SHA-256 -> stored size
  std::unordered_set<std::wstring> folders_;              // folders made by this run
  std::atomic<std::int64_t> written_{0}, writtenBytes_{0}, present_{0}, indexes_{0};
};

// Whether a name below the output folder or a target's archive folder is an
// object of the chunk store (a chunk or an index, by its place and suffix).
bool isChunkStoreObject(std::string_view name);

}  // namespace kestrune
