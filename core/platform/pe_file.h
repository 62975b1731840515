// Positional reads from a file on disk, for the PE, trailer and version
// readers (the parsers themselves work on any ReaderAt, bytes included).
#pragma once

#include <filesystem>

#include "core/platform/files.h"
#include "core/platform/pe.h"

namespace kestrune {

// Owns the file it reads; the size is taken once, from the handle.
class FileReaderAt final : public ReaderAt {
 public:
  static Result<FileReaderAt> Open(const std::filesystem::path& path);
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  std::int64_t Size() const override { return size_; }

 private:
  FileReaderAt(File file, std::int64_t size) : file_(std::move(file)), size_(size) {}
  File file_;
  std::int64_t size_;
};

}  // namespace kestrune
