// The patch archive writer: one ZIP entry "data" written in a single pass,
// as a stream with a data descriptor, so an archive is produced while the
// source is read once and never needs a seek back. Files of 4 GiB and more
// get ZIP64 sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/base/error.h"
#include "core/platform/stream.h"

namespace kestrune {

// The one member of every patch archive.
inline constexpr std::string_view kArchiveMemberName = "data";
// Sources from this size on are written with ZIP64 sizes: deflate may grow
// incompressible data slightly, so the margin keeps 32-bit fields safe.
inline constexpr std::int64_t kZip64Threshold = 0xFF000000LL;

// A Deflate compressor taken from its level's pool and returned on Close.
class pooledCompressor {
 public:
  pooledCompressor(const pooledCompressor&) = delete;
  pooledCompressor& operator=(const pooledCompressor&) = delete;
  ~pooledCompressor();
  // Compresses `data` into `out`.
  Status Write(std::span<const std::uint8_t> data);
  // Finishes the Deflate stream and returns the compressor to its pool.
  Status Close();

  struct State;

 private:
  friend Result<std::unique_ptr<pooledCompressor>> compressor(Writer& out, int level);
  explicit pooledCompressor(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// A compressor at `level` (1..9) writing raw Deflate to `out`: a pooled one
// reset onto `out`, or a new one. The pools are safe for concurrent use.
Result<std::unique_ptr<pooledCompressor>> compressor(Writer& out, int level);

// Writes the archive to `out` (which sees every byte of the archive file):
// local header, the entry's data (stored at level 0, else deflated), data
// descriptor, central directory and end records.
class zipStreamWriter {
 public:
  // `expectedSize` is the source size; it decides ZIP64 (or `forceZip64`).
  zipStreamWriter(Writer& out, int level, std::int64_t expectedSize, bool forceZip64 = false);
  ~zipStreamWriter();
  zipStreamWriter(const zipStreamWriter&) = delete;
  zipStreamWriter& operator=(const zipStreamWriter&) = delete;

  Status Begin();
  Status Write(std::span<const std::uint8_t> data);
  Status Finish();
  std::int64_t Written() const { return written_; }

 private:
  class counting;
  Status raw(std::span<const std::uint8_t> data);

  Writer& out_;
  int level_;
  bool zip64_;
  std::uint32_t crc_ = 0;
  std::int64_t size_ = 0;
  std::int64_t compressedStart_ = 0;
  std::int64_t written_ = 0;
  std::unique_ptr<Writer> sink_;
  std::unique_ptr<pooledCompressor> deflate_;
};

// Adapts zipStreamWriter to the Writer interface (for Copy).
class zipEntryWriter final : public Writer {
 public:
  explicit zipEntryWriter(zipStreamWriter& z) : z_(z) {}
  Status Write(std::span<const std::uint8_t> data) override { return z_.Write(data); }

 private:
  zipStreamWriter& z_;
};

}  // namespace kestrune
