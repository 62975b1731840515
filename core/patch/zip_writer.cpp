/*
 * Writes a single-entry ZIP archive in one forward pass and supplies the Deflate compressors it
 * uses. zipStreamWriter::Begin emits the local header and, for levels 1 to 9, takes a compressor
 * whose output returns through the counting sink into raw, so written_ tracks every archive byte.
 * Write updates the CRC and size and passes the data on. Finish closes the compressor and writes
 * the data descriptor, central directory and end records from the counted sizes. Compressors are
 * z_streams kept in per-level pools under one mutex, reset on reuse and returned only after a
 * finished stream; calls go Begin, any number of Writes, then Finish.
 */
#include "core/patch/zip_writer.h"

#include <zlib.h>

#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/base/format.h"

namespace kestrune {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// 1980-01-01 00:00:00 in MS-DOS form: every archive of the same content is
// byte for byte the same.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A regular file with mode 0644, in the upper half of the external attributes.
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kDeflateOut = kCopyBufferSize;

// Little-endian byte builder for ZIP records; each call appends to the end.
class bytes {
 public:
  bytes& u16(std::uint16_t v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    b_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  bytes& u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    return u16(static_cast<std::uint16_t>(v >> 16));
  }
  // Low word first, as ZIP stores every multi-byte field.
  bytes& u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    return u32(static_cast<std::uint32_t>(v >> 32));
  }
  bytes& text(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  std::span<const std::uint8_t> span() const { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};

// Ten pools, one per level; level 0 never takes a compressor.
struct pools {
  std::mutex mu;
  // Indexed by level; a stream here has ended its last stream and is reset before reuse.
  std::array<std::vector<z_stream*>, 10> free;
  // Runs at static destruction and frees the streams still pooled.
  ~pools() {
    for (auto& level : free) {
      for (z_stream* z : level) {
        deflateEnd(z);
        delete z;
      }
    }
  }
};

pools& compressorPools() {
  // The function-local static is built on first use, and C++ makes that construction thread-safe.
  static pools p;
  return p;
}

// Data that is already compressed (most of a game client's bulk: textures,
// sound, packed archives) gains nothing from Deflate, yet costs it more time
// per byte than anything else. Such chunks go into stored blocks of the same
// Deflate stream. The test is the byte entropy of a sample of the chunk:
// random bytes measure about 7.99 bits per byte, and a chunk above
// kStoredEntropy could shrink by a percent at best.
constexpr std::size_t kMinProbedChunk = 4096;
constexpr std::size_t kProbeSlices = 16;
constexpr std::size_t kProbeSlice = 1024;
constexpr double kStoredEntropy = 7.9;

bool looksIncompressible(std::span<const std::uint8_t> data) {
  // Chunks under 4 KiB always go to the regular compressor.
  if (data.size() < kMinProbedChunk)
    return false;
  std::array<std::uint32_t, 256> counts{};
  std::size_t sampled = 0;
  auto count = [&](std::span<const std::uint8_t> part) {
    for (std::uint8_t b : part)
      ++counts[b];
    sampled += part.size();
  };
  // Up to 16 KiB the whole chunk is counted; above that, 16 slices of 1 KiB are spread from start
  // to end.
  if (data.size() <= kProbeSlices * kProbeSlice) {
    count(data);
  } else {
    // For 100000 bytes the step is (100000 - 1024) / 15 = 6598, so the last slice starts at 98970
    // and ends at 99994, inside the data.
    const std::size_t step = (data.size() - kProbeSlice) / (kProbeSlices - 1);
    for (std::size_t i = 0; i < kProbeSlices; ++i)
      count(data.subspan(i * step, kProbeSlice));
  }
  double sum = 0;
  for (std::uint32_t c : counts) {
    if (c)
      sum += c * std::log2(static_cast<double>(c));
  }
  const double n = static_cast<double>(sampled);
  // Shannon entropy in bits per byte, computed as log2 n minus the sum of c·log2 c over n. A
  // sample with all 256 values equally frequent gives exactly 8, and a single repeated value gives
  // 0.
  return std::log2(n) - sum / n > kStoredEntropy;
}

}  // namespace

struct pooledCompressor::State {
  Writer* out = nullptr;
  int level = 0;
  int current = 0;  // the level in use now: `level`, or 0 for stored chunks
  z_stream* z = nullptr;
  PooledBuffer pending;  // compressed bytes on their way to `out`
  std::uint8_t* buf() { return pending.span().data(); }
};

pooledCompressor::pooledCompressor(std::unique_ptr<State> s) : state_(std::move(s)) {}

pooledCompressor::~pooledCompressor() {
  // A compressor that was not closed cleanly is dropped, never reused half
  // way through a stream.
  if (state_ && state_->z) {
    deflateEnd(state_->z);
    delete state_->z;
  }
}

// Levels outside 1..9 fail. Level 0 means stored data, and the caller handles it without a
// compressor.
Result<std::unique_ptr<pooledCompressor>> compressor(Writer& out, int level) {
  if (level < 1 || level > 9)
    return Fail(Error(Format("недопустимый уровень сжатия %d", level)));
  auto s = std::make_unique<pooledCompressor::State>();
  s->out = &out;
  s->level = level;
  {
    auto& p = compressorPools();
    std::lock_guard lock(p.mu);
    // The lock covers only taking a stream from the list; reset and setup happen outside it.
    auto& list = p.free[static_cast<std::size_t>(level)];
    if (!list.empty()) {
      s->z = list.back();
      list.pop_back();
    }
  }
  if (s->z) {
    // A pooled stream may have ended on stored chunks: back to its level.
    if (deflateReset(s->z) != Z_OK || deflateParams(s->z, level, Z_DEFAULT_STRATEGY) != Z_OK) {
      // Any failure to reset drops the pooled stream and falls back to a new one.
      deflateEnd(s->z);
      delete s->z;
      s->z = nullptr;
    }
  }
  if (!s->z) {
    auto* z = new z_stream{};
    // Negative window bits give raw Deflate with no zlib header or checksum, which is what a ZIP
    // entry holds; memory level 8 is zlib's default.
    if (deflateInit2(z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete z;
      return Fail(Error("не удалось создать компрессор Deflate"));
    }
    s->z = z;
  }
  s->current = level;
  return std::unique_ptr<pooledCompressor>(new pooledCompressor(std::move(s)));
}

Status pooledCompressor::Write(std::span<const std::uint8_t> data) {
  z_stream* z = state_->z;
  // Each chunk is tested on its own, so stored and compressed blocks may alternate within one
  // stream.
  const int want = looksIncompressible(data) ? 0 : state_->level;
  if (want != state_->current) {
    // The switch ends the current block with what came before at the old
    // level; zlib asks for room until that block is out.
    z->next_in = nullptr;
    z->avail_in = 0;
    for (;;) {
      z->next_out = state_->buf();
      z->avail_out = static_cast<uInt>(kDeflateOut);
      // While deflateParams returns Z_BUF_ERROR after producing output, the buffer is written out
      // and the call repeated. Z_BUF_ERROR with no output means no progress and is an error.
      int rc = deflateParams(z, want, Z_DEFAULT_STRATEGY);
      std::size_t have = kDeflateOut - z->avail_out;
      if (have) {
        if (auto s = state_->out->Write({state_->buf(), have}); !s)
          return s;
      }
      if (rc == Z_OK)
        break;
      if (rc != Z_BUF_ERROR || have == 0)
        return Fail(Error("ошибка Deflate"));
    }
    state_->current = want;
  }
  z->next_in = const_cast<Bytef*>(data.data());
  z->avail_in = static_cast<uInt>(data.size());
  // The loop runs until zlib has taken all the input, writing whatever output each call produces,
  // up to kDeflateOut bytes per call.
  while (z->avail_in > 0) {
    z->next_out = state_->buf();
    z->avail_out = static_cast<uInt>(kDeflateOut);
    if (deflate(z, Z_NO_FLUSH) == Z_STREAM_ERROR)
      return Fail(Error("ошибка Deflate"));
    std::size_t have = kDeflateOut - z->avail_out;
    if (have) {
      if (auto s = state_->out->Write({state_->buf(), have}); !s)
        return s;
    }
  }
  return {};
}

Status pooledCompressor::Close() {
  z_stream* z = state_->z;
  z->next_in = nullptr;
  z->avail_in = 0;
  // Z_FINISH is repeated until Z_STREAM_END, since the remaining output may not fit in one buffer.
  for (;;) {
    z->next_out = state_->buf();
    z->avail_out = static_cast<uInt>(kDeflateOut);
    int rc = deflate(z, Z_FINISH);
    if (rc == Z_STREAM_ERROR)
      return Fail(Error("ошибка Deflate"));
    std::size_t have = kDeflateOut - z->avail_out;
    if (have) {
      if (auto s = state_->out->Write({state_->buf(), have}); !s)
        return s;
    }
    if (rc == Z_STREAM_END)
      break;
  }
  auto& p = compressorPools();
  std::lock_guard lock(p.mu);
  // Only a stream that reached its end goes back to the pool, and clearing z keeps the destructor
  // from freeing it. A Close that fails earlier leaves z set, so the destructor frees that stream.
  p.free[static_cast<std::size_t>(state_->level)].push_back(z);
  state_->z = nullptr;
  return {};
}

// Counts what passes to the archive, so that sizes and offsets are known.
class zipStreamWriter::counting final : public Writer {
 public:
  explicit counting(zipStreamWriter& z) : z_(z) {}
  // Compressed output goes through raw so its bytes count toward written_.
  Status Write(std::span<const std::uint8_t> data) override { return z_.raw(data); }

 private:
  zipStreamWriter& z_;
};

zipStreamWriter::zipStreamWriter(Writer& out, int level, std::int64_t expectedSize, bool forceZip64)
    : out_(out), level_(level), zip64_(forceZip64 || expectedSize >= kZip64Threshold) {}

zipStreamWriter::~zipStreamWriter() = default;

// Every archive byte passes here; written_ grows only on a successful write.
Status zipStreamWriter::raw(std::span<const std::uint8_t> data) {
  if (auto s = out_.Write(data); !s)
    return s;
  written_ += static_cast<std::int64_t>(data.size());
  return {};
}

Status zipStreamWriter::Begin() {
  bytes h;
  // CRC and sizes are written as zero, or 0xFFFFFFFF under ZIP64, because flag 0x0008 puts the
  // real values in the data descriptor after the data.
  h.u32(kLocalHeaderSig)
      .u16(zip64_ ? kVersion45 : kVersion20)
      .u16(kFlagDescriptor)
      .u16(level_ == 0 ? kMethodStore : kMethodDeflate)
      .u16(kDosTime)
      .u16(kDosDate)
      .u32(0)
      .u32(zip64_ ? kMax32 : 0)
      .u32(zip64_ ? kMax32 : 0)
      .u16(static_cast<std::uint16_t>(kArchiveMemberName.size()))
      .u16(zip64_ ? 20 : 0)
      .text(kArchiveMemberName);
  if (zip64_)
    h.u16(kZip64ExtraId).u16(16).u64(0).u64(0);
  if (auto s = raw(h.span()); !s)
    return s;
  // The entry's data begins here, so Finish gets the compressed size as written_ minus this
  // offset.
  compressedStart_ = written_;
  sink_ = std::make_unique<counting>(*this);
  if (level_ > 0) {
    auto c = compressor(*sink_, level_);
    if (!c)
      return Fail(c.error());
    deflate_ = std::move(*c);
  }
  return {};
}

Status zipStreamWriter::Write(std::span<const std::uint8_t> data) {
  // crc_ starts at 0, zlib's initial CRC value, and covers the uncompressed bytes.
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, data.data(), data.size()));
  size_ += static_cast<std::int64_t>(data.size());
  if (deflate_)
    return deflate_->Write(data);
  return raw(data);
}

Status zipStreamWriter::Finish() {
  if (deflate_) {
    if (auto s = deflate_->Close(); !s)
      return s;
    deflate_.reset();
  }
  const auto compressed = static_cast<std::uint64_t>(written_ - compressedStart_);
  const auto size = static_cast<std::uint64_t>(size_);
  // Without ZIP64, both sizes go into 32-bit fields, so the compressed size must stay under
  // 0xFFFFFFFF minus 64 KiB and the size below 0xFFFFFFFF.
  if (!zip64_ && (compressed + 65536 >= kMax32 || size >= kMax32)) {
    return Fail(Error("файл слишком велик для архива без ZIP64"));
  }
  bytes d;
  d.u32(kDescriptorSig).u32(crc_);
  if (zip64_) {
    d.u64(compressed).u64(size);
  } else {
    d.u32(static_cast<std::uint32_t>(compressed)).u32(static_cast<std::uint32_t>(size));
  }
  if (auto s = raw(d.span()); !s)
    return s;

  // The central directory follows the descriptor directly; its offset and size go into the end
  // records.
  const auto centralOffset = static_cast<std::uint64_t>(written_);
  bytes c;
  c.u32(kCentralSig)
      .u16(kMadeByUnix | (zip64_ ? kVersion45 : kVersion20))
      .u16(zip64_ ? kVersion45 : kVersion20)
      .u16(kFlagDescriptor)
      .u16(level_ == 0 ? kMethodStore : kMethodDeflate)
      .u16(kDosTime)
      .u16(kDosDate)
      .u32(crc_)
      .u32(zip64_ ? kMax32 : static_cast<std::uint32_t>(compressed))
      .u32(zip64_ ? kMax32 : static_cast<std::uint32_t>(size))
      .u16(static_cast<std::uint16_t>(kArchiveMemberName.size()))
      .u16(zip64_ ? 20 : 0)
      .u16(0)
      .u16(0)
      .u16(0)
      .u32(kExternalAttributes)
      .u32(0)
      .text(kArchiveMemberName);
  if (zip64_)
    c.u16(kZip64ExtraId).u16(16).u64(size).u64(compressed);
  if (auto s = raw(c.span()); !s)
    return s;
  const auto centralSize = static_cast<std::uint64_t>(written_) - centralOffset;

  bytes e;
  if (zip64_) {
    const auto endOffset = static_cast<std::uint64_t>(written_);
    // 44 is the record's size without its signature and this size field; the record describes one
    // entry on disk 0.
    e.u32(kZip64EndSig)
        .u64(44)
        .u16(kMadeByUnix | kVersion45)
        .u16(kVersion45)
        .u32(0)
        .u32(0)
        .u64(1)
        .u64(1)
        .u64(centralSize)
        .u64(centralOffset);
    // The locator points at the ZIP64 end record: disk 0, its offset, and 1 disk in total.
    e.u32(kZip64LocatorSig).u32(0).u64(endOffset).u32(1);
  }
  e.u32(kEndSig)
      .u16(0)
      .u16(0)
      .u16(1)
      .u16(1)
      .u32(static_cast<std::uint32_t>(centralSize))
      .u32(zip64_ || centralOffset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(centralOffset))
      .u16(0);
  return raw(e.span());
}

}  // namespace kestrune
