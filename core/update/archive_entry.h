// The one file of a patch archive, read from the archive's bytes: what an
// archive from a mirror is checked for before and while its content is
// copied. The installation (install.cpp) writes the content to the game
// folder; nothing here touches a file.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/cancel.h"
#include "core/base/error.h"
#include "core/platform/stream.h"
#include "core/update/manifest.h"

namespace kestrune {

// What an installation reports when the archive or the target is at fault.
inline constexpr const char* kZipOneFileText = "ожидается ровно один файл в ZIP";
inline constexpr const char* kZipLinkText = "ZIP содержит ссылку";
inline constexpr const char* kZipCRCText = "архив повреждён: контрольная сумма CRC-32 не совпадает";
inline constexpr const char* kZipMethodText = "архив сжат неподдерживаемым методом";
inline constexpr const char* kZipEncryptedText =
    "архив зашифрован; зашифрованные архивы не поддерживаются";
inline constexpr const char* kZipDamagedText = "архив повреждён или обрезан";
inline constexpr const char* kZipReadText = "не удалось прочитать архив";

// The error of a failed ZIP operation in the program's words; the
// library's own text is its wrapped cause, for the detailed log.
Error zipError(std::string_view context, zip_error_t* err);

// A ZIP source made by `make`, which reports into the error it is given; a
// failure carries `context`.
template <class Make>
inline Result<zip_source_t*> zipSource(std::string_view context, Make make) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = make(&err);
  if (!src) {
    Error e = zipError(context, &err);
    zip_error_fini(&err);
    return Fail(e);
  }
  zip_error_fini(&err);
  return src;
}

class ArchiveEntry {
 public:
  // Opens an archive, taking over `src` (it is freed on every exit), and
  // finds its one file entry: folder entries are skipped; a second file, a
  // link, a name that SafeRelative refuses, or a declared size other than
  // `size` are refused. `name` names the archive in errors.
  static Result<ArchiveEntry> Open(zip_source_t* src, std::string_view name, std::int64_t size);
  // A source over an archive in memory, which must outlive it.
  static Result<zip_source_t*> BufferSource(std::string_view archive);

  // Copies the content to `out`, checked as it goes: Store or Deflate only,
  // not encrypted, the directory's CRC-32, exactly the entry's size, and the
  // entry's xxHash64 (and SHA-256 when the list has one).
  Status CopyTo(const CancelToken& token, Writer& out, const Entry& entry);

  ArchiveEntry(ArchiveEntry&&) noexcept;
  ArchiveEntry& operator=(ArchiveEntry&&) noexcept;
  ~ArchiveEntry();

 private:
  ArchiveEntry();
  struct ZipArchive;
  std::unique_ptr<ZipArchive> zip_;
  std::uint64_t index_ = 0;
  std::unique_ptr<zip_stat_t> stat_;
};

// The content of an archive in memory, checked against its list entry as
// CopyTo checks it, into `out`.
Status readArchiveBytes(const CancelToken& token,
                        std::string_view archive,
                        const Entry& entry,
                        Writer& out);

}  // namespace kestrune
