#include "core/update/chunk_codec.h"

#include <zstd.h>

#include <mutex>
#include <vector>

#include "core/platform/digest.h"

namespace kestrune {
namespace {

constexpr const char* kDamagedText = "повреждённая часть файла";
// ERROR_NOT_ENOUGH_MEMORY: the system's own words when zstd has no memory.
constexpr std::uint32_t kNoMemory = 8;

// Contexts are reused: making one costs more than compressing a small
// chunk. A context serves one thread at a time; the idle ones stay for the
// life of the process (no thread_local: its destructors run too late on
// thread exit under mingw's threads).
template <class Ctx, Ctx* (*Make)()>
class lease {
 public:
  lease() {
    std::lock_guard lock(mu());
    if (!idle().empty()) {
      ctx_ = idle().back();
      idle().pop_back();
    } else {
      ctx_ = Make();
    }
  }
  ~lease() {
    if (!ctx_)
      return;
    std::lock_guard lock(mu());
    idle().push_back(ctx_);
  }
  lease(const lease&) = delete;
  lease& operator=(const lease&) = delete;
  Ctx* get() const { return ctx_; }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<Ctx*>& idle() {
    static auto* v = new std::vector<Ctx*>;
    return *v;
  }
  Ctx* ctx_ = nullptr;
};
using compressor = lease<ZSTD_CCtx, ZSTD_createCCtx>;
using decompressor = lease<ZSTD_DCtx, ZSTD_createDCtx>;

}  // namespace

Result<std::string> CompressChunk(std::span<const std::uint8_t> data) {
  compressor lent;
  ZSTD_CCtx* ctx = lent.get();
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
  decompressor lent;
  ZSTD_DCtx* ctx = lent.get();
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
