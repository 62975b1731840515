#include "core/update/install.h"

#include <windows.h>

#include <zip.h>

#include <algorithm>
#include <optional>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/platform/safe_paths.h"
#include "core/update/stale_temporaries.h"

namespace kestrune {

namespace {

struct ZipArchive {
  zip_t* z = nullptr;
  ~ZipArchive() {
    if (z) zip_discard(z);  // read-only: nothing to write back
  }
};

struct ZipFile {
  zip_file_t* f = nullptr;
  ~ZipFile() {
    if (f) zip_fclose(f);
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

// Reads the decompressed entry; libzip checks the CRC-32 at the end.
class ZipEntryReader final : public Reader {
 public:
  explicit ZipEntryReader(zip_file_t* f) : f_(f) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    zip_int64_t n = zip_fread(f_, buf.data(), buf.size());
    if (n < 0) return Fail(zipError("ZIP", zip_file_get_error(f_)));
    return static_cast<std::size_t>(n);
  }

 private:
  zip_file_t* f_;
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
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return false;
  return ((attributes >> 16) & 0170000) == 0120000;
}

}  // namespace

Status installArchive(const CancelToken& token, const std::filesystem::path& archive,
                      const std::filesystem::path& client, const Entry& entry) {
  zip_error_t err;
  zip_error_init(&err);
  std::wstring wide = Win32Path(archive);
  zip_source_t* src = zip_source_win32w_create(wide.c_str(), 0, -1, &err);
  if (!src) {
    Error e = zipError(Format("открытие %s", PathText(archive)), &err);
    zip_error_fini(&err);
    return Fail(e);
  }
  ZipArchive zip;
  zip.z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!zip.z) {
    zip_source_free(src);
    Error e = zipError(Format("открытие %s", PathText(archive)), &err);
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
    if (!name.empty() && name.back() == '/') continue;  // folder entry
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

  auto target = SecureJoin(client, entry.Path);
  if (!target) return Fail(target.error());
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
  struct Cleanup {
    File& f;
    std::filesystem::path p;
    ~Cleanup() {
      f.reset();
      (void)RemoveFile(p);
    }
  } cleanup{*out, temp};

  ZipFile zf;
  zf.f = zip_fopen_index(zip.z, *fileIndex, 0);
  if (!zf.f) return Fail(zipError("ZIP", zip_get_error(zip.z)));
  ZipEntryReader entryReader(zf.f);
  LimitedReader limited(entryReader, entry.Size + 1);
  FileWriter fileWriter(*out);
  XXH64Writer xxh;
  SHA256Writer sha;
  // SHA-256 costs far more than xxHash64: take it only when the list has one.
  bool wantSHA = !entry.SHA256.empty();
  MultiWriter withSHA{&fileWriter, &xxh, &sha};
  MultiWriter withoutSHA{&fileWriter, &xxh};
  Writer& all = wantSHA ? static_cast<Writer&>(withSHA) : withoutSHA;
  auto copied = Copy(token, all, limited);
  if (!copied) return Fail(copied.error());
  if (*copied != entry.Size) return Failf("распакованный размер не совпадает");
  if (xxh.h.Hex() != entry.Hash || (wantSHA && sha.h.Hex() != entry.SHA256)) {
    return Failf("контрольная сумма файла не совпадает");
  }
  // The time goes on before the flush, so that the flush covers it and the
  // installed file needs no second open.
  if (!entry.Modified.IsZero()) (void)out->SetTimes(entry.Modified.FileTimeTicks());
  if (auto ok = out->Flush(); !ok) return ok;
  if (auto ok = out->Close(); !ok) return ok;
  if (auto ok = token.Check(); !ok) return ok;
  // A link planted while the file was being written is refused here.
  target = SecureJoin(client, entry.Path);
  if (!target) return Fail(target.error());

  Status moved = entry.Force ? AtomicReplace(temp, *target) : AtomicCreate(temp, *target);
  if (!moved) {
    if (!entry.Force && moved.error().Is(Errc::kExists)) {
      // Someone created the optional file meanwhile: theirs stays.
      auto st = StatFollow(*target);
      if (st && st->regular()) return {};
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

}  // namespace kestrune
