/*
 * Implements the stream adapters and the cancellable Copy. Copy borrows a buffer from a
 * process-wide free list and wraps the source in a contextReader, so the token is checked before
 * each read. It then writes each chunk to the destination until a read returns zero. Buffers go
 * back to the list when their PooledBuffer is destroyed, so later copies reuse them instead of
 * allocating.
 */
#include "core/platform/stream.h"

#include <mutex>

namespace kestrune {

Status MultiWriter::Write(std::span<const std::uint8_t> data) {
  for (Writer* w : writers_) {
    if (auto ok = w->Write(data); !ok)
      return ok;
  }
  return {};
}

Result<std::size_t> contextReader::Read(std::span<std::uint8_t> buf) {
  if (auto err = token_.Err())
    return Fail(*err);
  return inner_.Read(buf);
}

Result<std::size_t> LimitedReader::Read(std::span<std::uint8_t> buf) {
  // An exhausted or non-positive limit reports end of data without calling the inner reader.
  if (left_ <= 0)
    return std::size_t{0};
  if (static_cast<std::int64_t>(buf.size()) > left_)
    buf = buf.first(static_cast<std::size_t>(left_));
  auto n = inner_.Read(buf);
  // Only successful reads count against the limit; a failed read leaves left_ unchanged.
  if (n)
    left_ -= static_cast<std::int64_t>(*n);
  return n;
}

namespace {

struct BufferPool {
  std::mutex mu;
  std::vector<std::unique_ptr<std::uint8_t[]>> free;
};

BufferPool& pool() {
  static BufferPool p;
  return p;
}

}  // namespace

PooledBuffer::PooledBuffer() {
  auto& p = pool();
  {
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      data_ = std::move(p.free.back());
      p.free.pop_back();
    }
  }
  if (!data_)
    data_ = std::make_unique<std::uint8_t[]>(kCopyBufferSize);
}

PooledBuffer::~PooledBuffer() {
  auto& p = pool();
  std::lock_guard lock(p.mu);
  p.free.push_back(std::move(data_));
}

Result<std::int64_t> Copy(const CancelToken& token, Writer& dst, Reader& src) {
  PooledBuffer buffer;
  contextReader reader(token, src);
  std::int64_t total = 0;
  for (;;) {
    auto n = reader.Read(buffer.span());
    if (!n)
      return Fail(n.error());
    if (*n == 0)
      return total;
    if (auto ok = dst.Write(buffer.span().first(*n)); !ok)
      return Fail(ok.error());
    total += static_cast<std::int64_t>(*n);
  }
}

}  // namespace kestrune
