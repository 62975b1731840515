#include "core/update/archive_entry.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "core/base/format.h"
#include "core/platform/relative_path.h"
#include "core/update/crc32.h"

namespace kestrune {

// The player sees what is wrong with the archive in the program's words; the
// library's own text stays in the wrapped cause, for the detailed log.
Error zipError(std::string_view context, zip_error_t* err) {
  const char* text;
  switch (zip_error_code_zip(err)) {
    case ZIP_ER_CRC:
      text = kZipCRCText;
      break;
    case ZIP_ER_COMPNOTSUPP:
      text = kZipMethodText;
      break;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      text = kZipEncryptedText;
      break;
    case ZIP_ER_EXISTS:  // two entries of one name: more than the one file
      text = kZipOneFileText;
      break;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_MULTIDISK:
      text = kZipDamagedText;
      break;
    default:
      text = kZipReadText;
      break;
  }
  return Error(text, Error(Format("%s: libzip: %s", context, zip_error_strerror(err))));
}

// The error of a libzip error code.
static Error zipError(std::string_view context, int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  Error e = zipError(context, &err);
  zip_error_fini(&err);
  return e;
}

struct ArchiveEntry::ZipArchive {
  zip_t* z = nullptr;
  ~ZipArchive() {
    if (z)
      zip_discard(z);  // read-only: nothing to write back
  }
};

namespace {

struct ZipFile {
  zip_file_t* f = nullptr;
  ~ZipFile() {
    if (f)
      zip_fclose(f);
  }
};

// Reads the entry's content. libzip hands over the stored bytes in large
// reads (its own decompressing reader reads the file 8 KiB at a time, which
// under Wine cost more than the inflating); zlib inflates them and the CRC-32
// of the content is checked against the directory's at the end, as libzip
// would.
class ZipEntryReader final : public Reader {
 public:
  ZipEntryReader(zip_file_t* f, const zip_stat_t& st) : f_(f), st_(st) {
    deflated_ = st.comp_method == ZIP_CM_DEFLATE;
    left_ = static_cast<std::int64_t>(st.comp_size);
  }
  ~ZipEntryReader() override {
    if (started_)
      inflateEnd(&zs_);
  }
  ZipEntryReader(const ZipEntryReader&) = delete;
  ZipEntryReader& operator=(const ZipEntryReader&) = delete;

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    if (buf.empty() || ended_)
      return std::size_t{0};
    auto n = deflated_ ? inflated(buf) : raw(buf);
    if (!n)
      return n;
    if (*n > 0) {
      crc_ = Crc32Update(crc_, buf.data(), *n);
      return n;
    }
    ended_ = true;
    if ((st_.valid & ZIP_STAT_CRC) && crc_ != st_.crc)
      return Fail(zipError("ZIP", ZIP_ER_CRC));
    return std::size_t{0};
  }

 private:
  // Up to `buf.size()` bytes as stored (the content itself when the entry
  // is not compressed); 0 at the end of the entry's data.
  Result<std::size_t> raw(std::span<std::uint8_t> buf) {
    auto want = static_cast<zip_uint64_t>(
        std::min<std::int64_t>(left_, static_cast<std::int64_t>(buf.size())));
    if (want == 0)
      return std::size_t{0};
    zip_int64_t n = zip_fread(f_, buf.data(), want);
    if (n < 0)
      return Fail(zipError("ZIP", zip_file_get_error(f_)));
    if (n == 0)
      return Fail(zipError("ZIP", ZIP_ER_EOF));
    left_ -= n;
    return static_cast<std::size_t>(n);
  }

  Result<std::size_t> inflated(std::span<std::uint8_t> buf) {
    if (!started_) {
      zs_ = {};
      if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK)
        return Fail(zipError("ZIP", ZIP_ER_MEMORY));
      started_ = true;
    }
    if (finished_) {
      // Bytes after the end of the Deflate stream: the entry is damaged.
      if (zs_.avail_in > 0 || left_ > 0)
        return Fail(zipError("ZIP", ZIP_ER_COMPRESSED_DATA));
      return std::size_t{0};
    }
    zs_.next_out = buf.data();
    zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(buf.size(), UINT32_MAX));
    while (zs_.avail_out == buf.size()) {
      if (zs_.avail_in == 0) {
        auto n = raw(in_.span());
        if (!n)
          return Fail(n.error());
        if (*n == 0)
          return Fail(zipError("ZIP", ZIP_ER_EOF));  // the stream never ended
        zs_.next_in = in_.span().data();
        zs_.avail_in = static_cast<uInt>(*n);
      }
      int rc = inflate(&zs_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        finished_ = true;
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return Fail(zipError("ZIP", ZIP_ER_COMPRESSED_DATA));
    }
    std::size_t produced = buf.size() - zs_.avail_out;
    if (produced == 0)
      return inflated(buf);  // the stream ended exactly here
    return produced;
  }

  zip_file_t* f_;
  const zip_stat_t& st_;
  bool deflated_ = false;
  std::int64_t left_ = 0;  // stored bytes not read yet
  PooledBuffer in_;
  z_stream zs_{};
  bool started_ = false;
  bool finished_ = false;
  bool ended_ = false;
  std::uint32_t crc_ = 0;
};

bool isSymlink(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0)
    return false;
  if (opsys != ZIP_OPSYS_UNIX)
    return false;
  return ((attributes >> 16) & 0170000) == 0120000;
}

}  // namespace

ArchiveEntry::ArchiveEntry() = default;
ArchiveEntry::ArchiveEntry(ArchiveEntry&&) noexcept = default;
ArchiveEntry& ArchiveEntry::operator=(ArchiveEntry&&) noexcept = default;
ArchiveEntry::~ArchiveEntry() = default;

Result<ArchiveEntry> ArchiveEntry::Open(zip_source_t* src,
                                        std::string_view name,
                                        std::int64_t size) {
  zip_error_t err;
  zip_error_init(&err);
  ArchiveEntry out;
  out.zip_ = std::make_unique<ZipArchive>();
  ZipArchive& zip = *out.zip_;
  zip.z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!zip.z) {
    zip_source_free(src);
    Error e = zipError(Format("открытие %s", name), &err);
    zip_error_fini(&err);
    return Fail(e);
  }
  zip_error_fini(&err);

  zip_int64_t count = zip_get_num_entries(zip.z, 0);
  std::optional<zip_uint64_t> fileIndex;
  zip_stat_t fileStat{};
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.z, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return Fail(zipError("ZIP", zip_get_error(zip.z)));
    }
    std::string stored = st.name ? st.name : "";
    if (!stored.empty() && stored.back() == '/')
      continue;  // folder entry
    if (fileIndex)
      return Fail(Error(kZipOneFileText));
    if (isSymlink(zip.z, static_cast<zip_uint64_t>(i)))
      return Fail(Error(kZipLinkText));
    // The name as stored, not as the library would re-encode it: the same
    // UTF-8 rule as for every other path from outside.
    const char* raw = zip_get_name(zip.z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (auto ok = SafeRelative(raw ? raw : ""); !ok)
      return Fail(ok.error());
    fileIndex = static_cast<zip_uint64_t>(i);
    fileStat = st;
  }
  if (!fileIndex || !(fileStat.valid & ZIP_STAT_SIZE) ||
      static_cast<std::int64_t>(fileStat.size) != size) {
    return Failf("неверный размер содержимого ZIP");
  }
  out.index_ = *fileIndex;
  out.stat_ = std::make_unique<zip_stat_t>(fileStat);
  return out;
}

Status ArchiveEntry::CopyTo(const CancelToken& token, Writer& out, const Entry& entry) {
  if (((*stat_).valid & ZIP_STAT_ENCRYPTION_METHOD) && (*stat_).encryption_method != ZIP_EM_NONE)
    return Fail(zipError("ZIP", ZIP_ER_ENCRNOTSUPP));
  if (!((*stat_).valid & ZIP_STAT_COMP_METHOD) || !((*stat_).valid & ZIP_STAT_COMP_SIZE) ||
      ((*stat_).comp_method != ZIP_CM_STORE && (*stat_).comp_method != ZIP_CM_DEFLATE)) {
    return Fail(zipError("ZIP", ZIP_ER_COMPNOTSUPP));
  }
  ZipFile zf;
  zf.f = zip_fopen_index(zip_->z, index_, ZIP_FL_COMPRESSED);
  if (!zf.f)
    return Fail(zipError("ZIP", zip_get_error(zip_->z)));
  ZipEntryReader entryReader(zf.f, (*stat_));
  // The writer never sees more than the list declares: a longer entry is
  // found by one more read after the declared size, not by writing it.
  LimitedReader limited(entryReader, entry.Size);
  XXH64Writer xxh;
  SHA256Writer sha;
  // SHA-256 costs far more than xxHash64: take it only when the list has one.
  bool wantSHA = !entry.SHA256.empty();
  MultiWriter withSHA{&out, &xxh, &sha};
  MultiWriter withoutSHA{&out, &xxh};
  Writer& all = wantSHA ? static_cast<Writer&>(withSHA) : withoutSHA;
  auto copied = Copy(token, all, limited);
  if (!copied)
    return Fail(copied.error());
  if (*copied != entry.Size)
    return Failf("распакованный размер не совпадает");
  // The entry must end here; reading its end also checks its CRC-32.
  std::uint8_t beyond = 0;
  auto more = entryReader.Read({&beyond, 1});
  if (!more)
    return Fail(more.error());
  if (*more != 0)
    return Failf("распакованный размер не совпадает");
  if (xxh.h.Hex() != entry.Hash || (wantSHA && sha.h.Hex() != entry.SHA256)) {
    return Failf("контрольная сумма файла не совпадает");
  }
  return {};
}

Result<zip_source_t*> ArchiveEntry::BufferSource(std::string_view archive) {
  return zipSource("ZIP", [&](zip_error_t* err) {
    return zip_source_buffer_create(archive.data(), archive.size(), 0, err);
  });
}

Status readArchiveBytes(const CancelToken& token,
                        std::string_view archive,
                        const Entry& entry,
                        Writer& out) {
  auto src = ArchiveEntry::BufferSource(archive);
  if (!src)
    return Fail(src.error());
  auto opened = ArchiveEntry::Open(*src, entry.Path, entry.Size);
  if (!opened)
    return Fail(opened.error());
  return opened->CopyTo(token, out, entry);
}

}  // namespace kestrune
