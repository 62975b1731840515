#include "core/update/install.h"

#include <windows.h>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/platform/safe_paths.h"
#include "core/platform/scoped.h"
#include "core/update/crc32.h"
#include "core/update/stale_temporaries.h"

namespace kestrune {

namespace {

struct ZipArchive {
  zip_t* z = nullptr;
  ~ZipArchive() {
    if (z)
      zip_discard(z);  // read-only: nothing to write back
  }
};

struct ZipFile {
  zip_file_t* f = nullptr;
  ~ZipFile() {
    if (f)
      zip_fclose(f);
  }
};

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

Error zipError(std::string_view context, int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  Error e = zipError(context, &err);
  zip_error_fini(&err);
  return e;
}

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

// Writes the installed file and flushes it every few tens of megabytes. The
// flush before the rename has then little left to wait for: without these,
// the large files of a run all waited for the disk at the very end, one
// after the other, instead of while the network still had work.
class flushingWriter final : public Writer {
 public:
  explicit flushingWriter(File& f) : f_(f) {}
  Status Write(std::span<const std::uint8_t> data) override {
    if (auto ok = f_.Write(data); !ok)
      return ok;
    unflushed_ += data.size();
    if (unflushed_ >= kFlushEvery) {
      unflushed_ = 0;
      return f_.Flush();
    }
    return {};
  }

 private:
  static constexpr std::size_t kFlushEvery = 32 << 20;
  File& f_;
  std::size_t unflushed_ = 0;
};

// Windows takes at most 255 UTF-16 units in one name.
constexpr std::size_t kMaxNameUnits = 255;

// Whether a failure to make a name in an existing folder means that the name
// does not fit: too long for Windows, or (under Wine) for the host's file
// system, which counts bytes rather than characters and then reports the
// name as not found. The callers only ask when the folder does exist.
bool nameDoesNotFit(const Error& e) {
  switch (e.system_code()) {
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

Error nameTooLong(const Entry& entry) {
  return Error(Format(kNameTooLongFormat, entry.Path));
}

Error nameTooLong(const Entry& entry, Error cause) {
  return Error(Format(kNameTooLongFormat, entry.Path), std::move(cause));
}

// Creates a folder and its missing parents. Unlike the generic helper it
// keeps the system's error code, so that a name too long for the folder can
// be told apart: each folder is made only once its parent exists.
Status createFolders(const std::filesystem::path& dir) {
  DWORD attrs = GetFileAttributesW(Win32Path(dir).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
      return {};
    return Fail(SystemError(Format("mkdir %s", PathText(dir)), ERROR_DIRECTORY));
  }
  auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ok = createFolders(parent); !ok)
      return ok;
  }
  if (!CreateDirectoryW(Win32Path(dir).c_str(), nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
      attrs = GetFileAttributesW(Win32Path(dir).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    }
    return Fail(SystemError(Format("mkdir %s", PathText(dir)), code));
  }
  return {};
}

bool isSymlink(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0)
    return false;
  if (opsys != ZIP_OPSYS_UNIX)
    return false;
  return ((attributes >> 16) & 0170000) == 0120000;
}

// A ZIP source made by `make`, which reports into the error it is given; a
// failure carries `context`.
template <class Make>
Result<zip_source_t*> zipSource(std::string_view context, Make make) {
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

// Takes over `src`: it is freed on every exit.
Status installFrom(const CancelToken& token,
                   zip_source_t* src,
                   std::string_view name,
                   const std::filesystem::path& client,
                   const Entry& entry,
                   SafeJoiner* joiner) {
  zip_error_t err;
  zip_error_init(&err);
  ZipArchive zip;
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
    std::string name = st.name ? st.name : "";
    if (!name.empty() && name.back() == '/')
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
      static_cast<std::int64_t>(fileStat.size) != entry.Size) {
    return Failf("неверный размер содержимого ZIP");
  }

  Result<std::filesystem::path> target = Fail(Error(""));
  if (joiner) {
    // The list was looked at moments ago: only the folders are checked.
    auto joined = joiner->JoinForWrite(entry.Path);
    if (!joined)
      return Fail(joined.error());
    target = std::move(joined->path);
  } else {
    target = SecureJoin(client, entry.Path);
  }
  if (!target)
    return Fail(target.error());
  for (std::size_t start = 0; start <= entry.Path.size();) {
    std::size_t end = std::min(entry.Path.find('/', start), entry.Path.size());
    if (Utf16Length(std::string_view(entry.Path).substr(start, end - start)) > kMaxNameUnits) {
      return Fail(nameTooLong(entry));
    }
    start = end + 1;
  }
  auto dir = target->parent_path();
  if (auto ok = createFolders(dir); !ok) {
    return Fail(nameDoesNotFit(ok.error()) ? nameTooLong(entry, ok.error()) : ok.error());
  }

  std::filesystem::path temp;
  auto out = CreateTempFile(dir, kInstallTempPrefix, temp);
  if (!out) {
    return Fail(nameDoesNotFit(out.error()) ? nameTooLong(entry, out.error()) : out.error());
  }
  // Until the temporary is the target, a failure removes it.
  ScopeGuard removeTemp([&] {
    out->reset();
    (void)RemoveFile(temp);
  });

  if ((fileStat.valid & ZIP_STAT_ENCRYPTION_METHOD) && fileStat.encryption_method != ZIP_EM_NONE)
    return Fail(zipError("ZIP", ZIP_ER_ENCRNOTSUPP));
  if (!(fileStat.valid & ZIP_STAT_COMP_METHOD) || !(fileStat.valid & ZIP_STAT_COMP_SIZE) ||
      (fileStat.comp_method != ZIP_CM_STORE && fileStat.comp_method != ZIP_CM_DEFLATE)) {
    return Fail(zipError("ZIP", ZIP_ER_COMPNOTSUPP));
  }
  ZipFile zf;
  zf.f = zip_fopen_index(zip.z, *fileIndex, ZIP_FL_COMPRESSED);
  if (!zf.f)
    return Fail(zipError("ZIP", zip_get_error(zip.z)));
  ZipEntryReader entryReader(zf.f, fileStat);
  LimitedReader limited(entryReader, entry.Size + 1);
  flushingWriter fileWriter(*out);
  XXH64Writer xxh;
  SHA256Writer sha;
  // SHA-256 costs far more than xxHash64: take it only when the list has one.
  bool wantSHA = !entry.SHA256.empty();
  MultiWriter withSHA{&fileWriter, &xxh, &sha};
  MultiWriter withoutSHA{&fileWriter, &xxh};
  Writer& all = wantSHA ? static_cast<Writer&>(withSHA) : withoutSHA;
  auto copied = Copy(token, all, limited);
  if (!copied)
    return Fail(copied.error());
  if (*copied != entry.Size)
    return Failf("распакованный размер не совпадает");
  if (xxh.h.Hex() != entry.Hash || (wantSHA && sha.h.Hex() != entry.SHA256)) {
    return Failf("контрольная сумма файла не совпадает");
  }
  // The time goes on before the flush, so that the flush covers it and the
  // installed file needs no second open.
  if (!entry.Modified.IsZero())
    (void)out->SetTimes(entry.Modified.FileTimeTicks());
  if (auto ok = out->Flush(); !ok)
    return ok;
  if (auto ok = out->Close(); !ok)
    return ok;
  if (auto ok = token.Check(); !ok)
    return ok;
  // A link planted while the file was being written is refused here.
  target = joiner ? SecureJoinBelow(client, entry.Path) : SecureJoin(client, entry.Path);
  if (!target)
    return Fail(target.error());

  Status moved = entry.Force ? AtomicReplace(temp, *target) : AtomicCreate(temp, *target);
  if (moved)
    removeTemp.Dismiss();
  if (!moved) {
    if (!entry.Force && moved.error().Is(Errc::kExists)) {
      // Someone created the optional file meanwhile: theirs stays.
      auto st = StatFollow(*target);
      if (st && st->regular())
        return {};
    }
    // The temporary is still there, in the target's folder: a failure to
    // make the target's name is the name's fault.
    if (nameDoesNotFit(moved.error()) && AttributesNoFollow(temp)) {
      return Fail(nameTooLong(entry, moved.error()));
    }
    return Failf("не удалось заменить файл; закройте игру: %w", moved.error());
  }
  return {};
}

}  // namespace

Status installArchive(const CancelToken& token,
                      const std::filesystem::path& archive,
                      const std::filesystem::path& client,
                      const Entry& entry,
                      SafeJoiner* joiner) {
  std::wstring wide = Win32Path(archive);
  auto src = zipSource(Format("открытие %s", PathText(archive)), [&](zip_error_t* err) {
    return zip_source_win32w_create(wide.c_str(), 0, -1, err);
  });
  if (!src)
    return Fail(src.error());
  return installFrom(token, *src, PathText(archive), client, entry, joiner);
}

Status installArchiveBytes(const CancelToken& token,
                           std::string_view archive,
                           const std::filesystem::path& client,
                           const Entry& entry,
                           SafeJoiner* joiner) {
  auto src = zipSource("ZIP", [&](zip_error_t* err) {
    return zip_source_buffer_create(archive.data(), archive.size(), 0, err);
  });
  if (!src)
    return Fail(src.error());
  return installFrom(token, *src, entry.Path, client, entry, joiner);
}

}  // namespace kestrune
