// Streams and the cancellable copy that every hashing, download,
// installation, packing and upload goes through.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/platform/digest.h"

namespace kestrune {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means the end of the data.
  virtual Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::span<const std::uint8_t> data) = 0;
};

class XXH64Writer final : public Writer {
 public:
  Status Write(std::span<const std::uint8_t> data) override {
    h.Update(data.data(), data.size());
    return {};
  }
  XXH64Hasher h;
};

class SHA256Writer final : public Writer {
 public:
  Status Write(std::span<const std::uint8_t> data) override {
    h.Update(data.data(), data.size());
    return {};
  }
  SHA256Hasher h;
};

// Appends to a string (a small archive held in memory, a test's output).
class StringWriter final : public Writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  Status Write(std::span<const std::uint8_t> data) override {
    out_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }

 private:
  std::string& out_;
};

// Hands every chunk to each writer in order; the first failure stops it.
class MultiWriter final : public Writer {
 public:
  MultiWriter(std::initializer_list<Writer*> writers) : writers_(writers) {}
  Status Write(std::span<const std::uint8_t> data) override;

 private:
  std::vector<Writer*> writers_;
};

// A reader that stops with the token's error before every read once the
// token is cancelled.
class contextReader final : public Reader {
 public:
  contextReader(const CancelToken& token, Reader& inner) : token_(token), inner_(inner) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;

 private:
  CancelToken token_;
  Reader& inner_;
};

// Ends the data after `limit` bytes. Callers read one byte more than they
// expect, so that an overlong source shows without being read to its end.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& inner, std::int64_t limit) : inner_(inner), left_(limit) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override;

 private:
  Reader& inner_;
  std::int64_t left_;
};

inline constexpr std::size_t kCopyBufferSize = 262144;

// A 256 KiB buffer borrowed from the shared pool and returned on destruction.
class PooledBuffer {
 public:
  PooledBuffer();
  ~PooledBuffer();
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  std::span<std::uint8_t> span() { return {data_.get(), kCopyBufferSize}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
};

// Copies until the end of the input through a pooled buffer; checks the
// token before every read. Returns the bytes copied.
Result<std::int64_t> Copy(const CancelToken& token, Writer& dst, Reader& src);

}  // namespace kestrune
