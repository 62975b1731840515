// A small reader for Windows PE executables: the headers, the data
// directories of the optional header and the section table, and the raw
// data of a section as stored in the file. It reads files that come from
// outside (downloaded launchers, templates picked by the administrator), so
// every offset and size is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace kestrune {

// Positional reads from a file or from bytes in memory.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to buf.size() bytes at `offset`; fewer only at the end.
  virtual Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) = 0;
  virtual std::int64_t Size() const = 0;
};

class BytesReaderAt final : public ReaderAt {
 public:
  explicit BytesReaderAt(std::span<const std::uint8_t> data) : data_(data) {}
  explicit BytesReaderAt(std::string_view data)
      : data_(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) {}
  Result<std::size_t> ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }

 private:
  std::span<const std::uint8_t> data_;
};

inline constexpr std::uint16_t kMachineAMD64 = 0x8664;
inline constexpr std::uint32_t kResourceDirectory = 2;  // index in DataDirectories

struct PEDataDirectory {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t Size = 0;
};

struct PESection {
  std::string
      Name;  // the 8-byte field without trailing NULs ("/4" style long names stay as written)
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SizeOfRawData = 0;
  std::uint32_t PointerToRawData = 0;
  std::uint32_t Characteristics = 0;
};

struct PEFile {
  std::uint16_t Machine = 0;
  bool PE32Plus = false;  // a 64-bit optional header
  std::uint32_t SizeOfImage = 0;
  std::int64_t OptionalHeaderOffset = 0;
  std::int64_t SectionTableOffset = 0;
  std::vector<PEDataDirectory> DataDirectories;
  std::vector<PESection> Sections;
};

// Parses the headers and the section table. Errors name what is wrong in
// Russian ("неверный PE-файл: ..."); read errors are returned unchanged.
Result<PEFile> ParsePE(ReaderAt& in);

// The raw data of a section as stored in the file (SizeOfRawData bytes at
// PointerToRawData); fails when it lies outside the file. Refuses sections
// above `limit` bytes so that a hostile header cannot demand a huge buffer.
Result<std::string> ReadSectionData(ReaderAt& in,
                                    const PESection& section,
                                    std::int64_t limit = 268'435'456);

}  // namespace kestrune
