#include "core/update/chunk_codec.h"

#include <zstd.h>

#include <memory>

#include "core/platform/digest.h"

namespace kestrune {
namespace {

constexpr const char* kDamagedText = "повреждённая часть файла";
// ERROR_NOT_ENOUGH_MEMORY: the system's own words when zstd has no memory.
constexpr std::uint32_t kNoMemory = 8;

struct cctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct dctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One context per thread: making one costs more than compressing a small
// chunk, and a context is never shared between threads.
ZSTD_CCtx* compressor() {
  thread_local std::unique_ptr<ZSTD_CCtx, cctxFree> ctx(ZSTD_createCCtx());
  return ctx.get();
}
ZSTD_DCtx* decompressor() {
  thread_local std::unique_ptr<ZSTD_DCtx, dctxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

}  // namespace

Result<std::string> CompressChunk(std::span<const std::uint8_t> data) {
  ZSTD_CCtx* ctx = compressor();
  if (!ctx)
    return Fail(SystemError("zstd", kNoMemory));
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n =
      ZSTD_compressCCtx(ctx, out.data(), out.size(), data.data(), data.size(), kChunkZstdLevel);
  if (ZSTD_isError(n))
    return Fail(Error(std::string("zstd: ") + ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

Result<std::vector<std::uint8_t>> DecompressChunk(std::span<const std::uint8_t> packed,
                                                  std::size_t length) {
  // The frame must say its size, and say the expected one, before any
  // memory is spent on it; and it must be the whole object.
  if (ZSTD_getFrameContentSize(packed.data(), packed.size()) != length ||
      ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size()) {
    return Fail(Error(kDamagedText));
  }
  ZSTD_DCtx* ctx = decompressor();
  if (!ctx)
    return Fail(SystemError("zstd", kNoMemory));
  std::vector<std::uint8_t> out(length);
  const std::size_t n =
      ZSTD_decompressDCtx(ctx, out.data(), out.size(), packed.data(), packed.size());
  if (ZSTD_isError(n) || n != length)
    return Fail(Error(kDamagedText));
  return out;
}

Status CheckStoredChunk(std::span<const std::uint8_t> packed,
                        std::string_view sha256,
                        std::size_t maxLength) {
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > maxLength)
    return Fail(Error(kDamagedText));
  auto bytes = DecompressChunk(packed, static_cast<std::size_t>(size));
  if (!bytes)
    return Fail(bytes.error());
  SHA256Hasher h;
  h.Update(bytes->data(), bytes->size());
  if (h.Hex() != sha256)
    return Fail(Error(kDamagedText));
  return {};
}

}  // namespace kestrune
