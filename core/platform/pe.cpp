/*
 * Parses the headers of a PE executable from any positional reader. The DOS header gives the
 * offset of the PE signature and COFF header. Those give the size of the optional header and the
 * section count, and the optional header gives the data directories. Every read goes through
 * readExact, which checks the range against the reader's size before it allocates, so a header
 * value cannot point outside the file. ReadSectionData later reads one section's raw bytes using
 * what ParsePE returned.
 */
#include "core/platform/pe.h"

#include <algorithm>
#include <cstring>

#include "core/base/format.h"

namespace kestrune {

namespace {

constexpr std::int64_t kDOSHeaderSize = 0x40;
constexpr std::int64_t kCOFFHeaderSize = 20;
constexpr std::int64_t kSectionHeaderSize = 40;
constexpr std::uint16_t kMagicPE32 = 0x10b;
constexpr std::uint16_t kMagicPE32Plus = 0x20b;
constexpr std::uint32_t kMaxDataDirectories = 16;

Error malformed(std::string_view what) {
  return Error("неверный PE-файл: " + std::string(what));
}

// Reads exactly `n` bytes at `offset`, or fails when the file ends first.
Result<std::string> readExact(ReaderAt& in, std::int64_t offset, std::int64_t n) {
  // The last comparison is written as n > Size - offset so that offset + n cannot overflow; a
  // zero-length read exactly at the end passes.
  if (offset < 0 || n < 0 || offset > in.Size() || n > in.Size() - offset) {
    return Fail(malformed("данные за пределами файла"));
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  std::size_t at = 0;
  while (at < out.size()) {
    auto got = in.ReadAt({reinterpret_cast<std::uint8_t*>(out.data()) + at, out.size() - at},
                         offset + static_cast<std::int64_t>(at));
    if (!got)
      return Fail(got.error());
    // A reader returns fewer bytes only at the end, so zero here means the data stops early;
    // without this check the loop would never end.
    if (*got == 0)
      return Fail(malformed("файл обрезан"));
    at += *got;
  }
  return out;
}

std::uint16_t u16(std::string_view b, std::size_t at) {
  // Little-endian: the bytes 4D 5A give 0x5A4D.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

}  // namespace

Result<std::size_t> BytesReaderAt::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  if (offset < 0)
    return Fail(Error("read: negative offset"));
  if (offset >= Size())
    return std::size_t{0};
  std::size_t n = std::min(buf.size(), data_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buf.data(), data_.data() + offset, n);
  return n;
}

Result<PEFile> ParsePE(ReaderAt& in) {
  if (in.Size() < kDOSHeaderSize)
    return Fail(malformed("нет заголовка MZ"));
  auto dos = readExact(in, 0, kDOSHeaderSize);
  if (!dos)
    return Fail(dos.error());
  if ((*dos)[0] != 'M' || (*dos)[1] != 'Z')
    return Fail(malformed("нет заголовка MZ"));
  // The DOS header's field at 0x3c holds the file offset of the PE signature.
  const std::int64_t peOffset = u32(*dos, 0x3c);

  auto headers = readExact(in, peOffset, 4 + kCOFFHeaderSize);
  if (!headers)
    return Fail(malformed("нет подписи PE"));
  if (headers->compare(0, 4, std::string_view("PE\0\0", 4)) != 0)
    return Fail(malformed("нет подписи PE"));
  PEFile pe;
  // Offsets 4, 6 and 20 are the COFF fields for machine, section count and optional header size,
  // counted after the four signature bytes.
  pe.Machine = u16(*headers, 4);
  const std::uint16_t sectionCount = u16(*headers, 6);
  const std::uint16_t optionalSize = u16(*headers, 20);
  pe.OptionalHeaderOffset = peOffset + 4 + kCOFFHeaderSize;
  pe.SectionTableOffset = pe.OptionalHeaderOffset + optionalSize;

  if (optionalSize < 2)
    return Fail(malformed("нет дополнительного заголовка"));
  auto opt = readExact(in, pe.OptionalHeaderOffset, optionalSize);
  if (!opt)
    return Fail(opt.error());
  const std::uint16_t magic = u16(*opt, 0);
  // The directory count field sits at 92 in a PE32 header and at 108 in PE32+, and the directories
  // start four bytes after it.
  std::size_t countAt, directoriesAt;
  if (magic == kMagicPE32Plus) {
    pe.PE32Plus = true;
    countAt = 108;
    directoriesAt = 112;
  } else if (magic == kMagicPE32) {
    countAt = 92;
    directoriesAt = 96;
  } else {
    return Fail(malformed(Format("неизвестный тип дополнительного заголовка %#x", magic)));
  }
  if (opt->size() < directoriesAt)
    return Fail(malformed("дополнительный заголовок слишком короткий"));
  pe.SizeOfImage = u32(*opt, 56);
  const std::uint32_t directoryCount = u32(*opt, countAt);
  // Each directory is 8 bytes, so a PE32+ header with 16 directories must be at least 112 + 128 =
  // 240 bytes long.
  if (directoryCount > kMaxDataDirectories ||
      directoriesAt + std::size_t{directoryCount} * 8 > opt->size()) {
    return Fail(malformed("неверное число каталогов данных"));
  }
  for (std::uint32_t i = 0; i < directoryCount; ++i) {
    pe.DataDirectories.push_back(
        {u32(*opt, directoriesAt + i * 8), u32(*opt, directoriesAt + i * 8 + 4)});
  }

  auto table =
      readExact(in, pe.SectionTableOffset, std::int64_t{sectionCount} * kSectionHeaderSize);
  if (!table)
    return Fail(malformed("таблица секций за пределами файла"));
  for (std::size_t i = 0; i < sectionCount; ++i) {
    std::string_view h =
        std::string_view(*table).substr(i * kSectionHeaderSize, kSectionHeaderSize);
    PESection s;
    std::string_view name = h.substr(0, 8);
    // find returns npos when the name fills all 8 bytes, and the min then keeps the whole field.
    s.Name = std::string(name.substr(0, std::min<std::size_t>(name.find('\0'), 8)));
    s.VirtualSize = u32(h, 8);
    s.VirtualAddress = u32(h, 12);
    s.SizeOfRawData = u32(h, 16);
    s.PointerToRawData = u32(h, 20);
    s.Characteristics = u32(h, 36);
    pe.Sections.push_back(std::move(s));
  }
  return pe;
}

Result<std::string> ReadSectionData(ReaderAt& in, const PESection& section, std::int64_t limit) {
  // size and limit are 64-bit, so the 32-bit header value is compared without wrapping.
  const std::int64_t size = section.SizeOfRawData;
  const std::int64_t offset = section.PointerToRawData;
  if (size > limit)
    return Failf("секция %s слишком велика", section.Name);
  if (offset > in.Size() || size > in.Size() - offset) {
    return Failf("данные секции %s за пределами файла", section.Name);
  }
  return readExact(in, offset, size);
}

}  // namespace kestrune
