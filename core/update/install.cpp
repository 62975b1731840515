#include "core/update/install.h"

#include <windows.h>

#include <zip.h>

#include <optional>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/atomic_file.h"
#include "core/platform/io.h"
#include "core/platform/safe_paths.h"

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

Error zipError(std::string_view context, zip_error_t* err) {
  return Error(Format("%s: %s", context, zip_error_strerror(err)));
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
    if (fileIndex) return Failf("ожидается ровно один файл в ZIP");
    if (isSymlink(zip.z, static_cast<zip_uint64_t>(i))) return Failf("ZIP содержит ссылку");
    if (auto ok = SafeRelative(name); !ok) return Fail(ok.error());
    fileIndex = static_cast<zip_uint64_t>(i);
    fileStat = st;
  }
  if (!fileIndex || !(fileStat.valid & ZIP_STAT_SIZE) ||
      static_cast<std::int64_t>(fileStat.size) != entry.Size) {
    return Failf("неверный размер содержимого ZIP");
  }

  auto target = SecureJoin(client, entry.Path);
  if (!target) return Fail(target.error());
  auto dir = target->parent_path();
  if (auto ok = CreateDirectories(dir); !ok) return ok;

  std::filesystem::path temp;
  auto out = CreateTempFile(dir, ".update-", temp);
  if (!out) return Fail(out.error());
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
    return Failf("не удалось заменить файл; закройте игру: %w", moved.error());
  }
  if (!entry.Modified.IsZero()) (void)SetModificationTime(*target, entry.Modified.FileTimeTicks());
  return {};
}

}  // namespace kestrune
