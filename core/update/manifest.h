// The file list "link.csv": one row per file the game client must contain,
// with its size, hashes, the archive that carries it and whether an existing
// copy must be replaced. Read from the network by the update run, written by
// the packer, edited on the administrator's file page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/timestamp.h"
#include "core/platform/stream.h"

namespace kestrune {

// One row of the list.
struct Entry {
  std::string Path;       // relative to the client folder, "/" separators, passed SafeRelative
  std::string Hash;       // xxHash64 (seed 0), 16 lower-case hex digits
  std::int64_t Size = 0;  // >= 0
  std::int64_t ArchiveSize = 0;  // >= 1
  Timestamp Modified;            // the zero time point when the list gives none
  bool Force = false;            // true: replace a differing file; false: only create a missing one
  std::string SHA256;            // 64 lower-case hex digits, or empty
  std::string Archive;        // archive path below the archive base address, or empty (legacy name)
  std::string ArchiveHash;    // SHA-256 of the archive file, or empty
  int CompressionLevel = -1;  // Deflate level 0..9, or -1 when unknown
  // The file's chunk index below the archive base address
  // ("indexes/ab/<SHA-256>.idx") and the SHA-256 of the index, or both empty:
  // a player that knows them can fetch only the chunks it lacks; one that
  // does not reads the row as before.
  std::string ChunkIndex;
  std::string ChunkIndexHash;

  bool operator==(const Entry&) const = default;
};

inline constexpr std::size_t kMaxManifestEntries = 500'000;
// LoadManifest and the download of the list read at most this much.
inline constexpr std::int64_t kMaxManifestBytes = 67'108'864;
inline constexpr const char* kManifestTooLargeText = "link.csv превышает 64 МБ";
inline constexpr const char* kManifestHeader =
    "relativePath,hash,size,archiveSize,lastUpdateFile,force,sha256,archive,archiveHash,"
    "compression,chunkIndex,chunkIndexHash";

// Parses and validates a complete link.csv. Any failure discards the whole
// list: there is never a partial result. Errors of the stream are returned
// unchanged. Wrap the reader in a contextReader to make it cancellable.
Result<std::vector<Entry>> ReadManifest(Reader& in);
Result<std::vector<Entry>> ReadManifest(std::string_view bytes);

// ReadManifest of at most 64 MiB: a longer list is refused with
// kManifestTooLargeText (Errc::kTooLarge) rather than read in part.
Result<std::vector<Entry>> ReadManifestWithinLimit(Reader& in);

// Reads a local list. A list larger than 64 MiB is refused with
// kManifestTooLargeText (Errc::kTooLarge) rather than read in part; a
// missing file fails with Errc::kNotFound.
Result<std::vector<Entry>> LoadManifest(const std::filesystem::path& path);

// The text SaveManifest writes, for entries already in the wanted order.
std::string FormatManifest(const std::vector<Entry>& entries);

// Sorts `entries` by Path (byte order) and stores them atomically, mode
// 0644, replacing an existing file; on failure the old file stays.
Status SaveManifest(const std::filesystem::path& path, std::vector<Entry>& entries);

// Whether a relative path names one of the program's own service files,
// which a patch may never touch.
bool protectedPath(std::string_view path);

}  // namespace kestrune
