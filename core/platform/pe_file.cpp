// Positional reads through an open file, for the PE reader.
#include "core/platform/pe_file.h"

namespace kestrune {

// The size is read once here; ReadAt compares against it and does not see later growth of the
// file.
Result<FileReaderAt> FileReaderAt::Open(const std::filesystem::path& path) {
  auto file = OpenForRead(path);
  if (!file)
    return Fail(file.error());
  auto size = file->Size();
  if (!size)
    return Fail(size.error());
  return FileReaderAt(std::move(*file), *size);
}

Result<std::size_t> FileReaderAt::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  if (offset < 0)
    return Fail(Error("read: negative offset"));
  if (offset >= size_)
    return std::size_t{0};
  // Every read seeks first, because the handle's position is left wherever the previous call
  // stopped.
  if (auto s = file_.Seek(offset); !s)
    return Fail(s.error());
  return file_.Read(buf);
}

}  // namespace kestrune
