#include <zip.h>

#include <cstring>

#include "core/patch/zip_writer.h"
#include "core/platform/digest.h"
#include "core/update/archive_entry.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

namespace {

// The size the archive's directory declares for its first file entry, or
// -1: the entry reader is asked for what the archive says it holds.
std::int64_t declaredSize(std::string_view archive) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  zip_error_fini(&err);
  if (!z) {
    if (src)
      zip_source_free(src);
    return -1;
  }
  std::int64_t size = -1;
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n && size < 0; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 && st.name && *st.name &&
        st.name[std::strlen(st.name) - 1] != '/' && (st.valid & ZIP_STAT_SIZE)) {
      size = static_cast<std::int64_t>(st.size);
    }
  }
  zip_discard(z);
  return size;
}

Entry entryFor(std::int64_t size, std::string_view content) {
  Entry e;
  e.Path = "data";
  e.Size = size;
  e.Hash = XXH64Hex(content);
  e.SHA256 = SHA256Hex(content);
  return e;
}

}  // namespace

std::string Archive(std::string_view input) {
  CancelToken token;
  // The input as an archive from a mirror: what the reader lets through
  // must be exactly the declared size, and read the same a second time
  // when the list names its hashes.
  if (std::int64_t size = declaredSize(input); size >= 0 && size <= (1 << 24)) {
    std::string first;
    StringWriter toFirst(first);
    auto read = readArchiveBytes(token, input, entryFor(size, ""), toFirst);
    if (static_cast<std::int64_t>(first.size()) > size)
      return "the reader let more through than the archive declares";
    if (read && size > 0)
      return "content passed a list entry whose hash it does not have";
    if (static_cast<std::int64_t>(first.size()) == size) {
      std::string second;
      StringWriter toSecond(second);
      if (readArchiveBytes(token, input, entryFor(size, first), toSecond) && second != first) {
        return "the same archive read twice gave two contents";
      }
    }
  }

  // The input as a file's content: the packer's archive of it at a level
  // taken from its first byte must read back to it.
  int level = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 10;
  std::string archive;
  StringWriter toArchive(archive);
  zipStreamWriter writer(toArchive, level, static_cast<std::int64_t>(input.size()));
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  if (!writer.Begin() || !writer.Write(data) || !writer.Finish())
    return "the packer could not write an archive";
  std::string content;
  StringWriter toContent(content);
  auto back = readArchiveBytes(token, archive,
                               entryFor(static_cast<std::int64_t>(input.size()), input), toContent);
  if (!back)
    return "the packer's archive does not read: " + back.error().message();
  if (content != input)
    return "the packer's archive reads as another content";
  return {};
}

}  // namespace kestrune::fuzz
