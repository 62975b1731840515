// Streams over files, and the SHA-256 of a whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/stream.h"

namespace kestrune {

class FileReader final : public Reader {
 public:
  explicit FileReader(File& f) : f_(f) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override { return f_.Read(buf); }

 private:
  File& f_;
};

class FileWriter final : public Writer {
 public:
  explicit FileWriter(File& f) : f_(f) {}
  Status Write(std::span<const std::uint8_t> data) override { return f_.Write(data); }

 private:
  File& f_;
};

// The SHA-256 of a whole file, cancellable.
Result<std::string> SHA256File(const CancelToken& token, const std::filesystem::path& path);

}  // namespace kestrune
