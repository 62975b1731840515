/*
 * Builds update fixtures for tests: ZIP archives written with libzip and the manifest entries that
 * describe them. writeZipFile creates a temporary beside the destination, lets a callback add
 * members, closes the archive and replaces the destination with it. It removes the temporary if
 * adding or closing fails. MakePatch writes one archive per in-memory file, and PackFolder writes
 * one per regular file of a folder using worker threads. Both hash the content and the archive
 * into Entry records and save them as link.csv under the output folder.
 */
#include "tests/support/patch_fixture.h"

#include <windows.h>

#include <zip.h>

#include <atomic>
#include <mutex>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/update/workers.h"

namespace kestrune::test {

namespace {

// 1980-01-01 00:00:00 as the packer stamps every archive member.
constexpr time_t kZipEpoch = 315532800;

// zip_strerror reports the last error recorded on z, so this is called right after a failing call
// on it.
Error zipError(std::string_view what, zip_t* z) {
  return Error(Format("%s: %s", what, zip_strerror(z)));
}

// Writes a ZIP through a temporary and a rename; `add` adds the members.
template <class AddFn>
Status writeZipFile(const std::filesystem::path& dest, AddFn add) {
  if (auto ok = CreateDirectories(dest.parent_path()); !ok)
    return ok;
  // The temporary shares the destination's folder. The random suffix lets workers writing into one
  // folder use distinct names.
  auto temp = dest.parent_path() / PathFromText(".write-" + RandomSuffix());
  zip_error_t err;
  zip_error_init(&err);
  std::wstring wide = Win32Path(temp);
  // Offset 0 and length -1 cover the whole file; ZIP_TRUNCATE then starts the archive empty.
  zip_source_t* src = zip_source_win32w_create(wide.c_str(), 0, -1, &err);
  if (!src)
    return Fail(Error(Format("zip: %s", zip_error_strerror(&err))));
  zip_t* z = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    // Until zip_open_from_source succeeds the caller owns the source, so a failed open frees it
    // here.
    zip_source_free(src);
    return Fail(Error(Format("zip: %s", zip_error_strerror(&err))));
  }
  if (auto ok = add(z); !ok) {
    // zip_discard closes without writing. The RemoveFile result is ignored so the callback's error
    // is the one returned.
    zip_discard(z);
    (void)RemoveFile(temp);
    return ok;
  }
  if (zip_close(z) != 0) {
    // The message is taken before zip_discard frees z.
    Error e = zipError("zip close", z);
    zip_discard(z);
    (void)RemoveFile(temp);
    return Fail(e);
  }
  return AtomicReplace(temp, dest);
}

Status addMember(zip_t* z, const std::string& name, zip_source_t* data, int level, bool symlink) {
  // ZIP_FL_OVERWRITE replaces a member with the same name. On failure libzip leaves the source
  // with the caller, so it is freed here.
  zip_int64_t idx = zip_file_add(z, name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (idx < 0) {
    zip_source_free(data);
    return Fail(zipError("zip add", z));
  }
  auto i = static_cast<zip_uint64_t>(idx);
  // Level 0 stores the data uncompressed; any other level deflates at that level.
  zip_set_file_compression(z, i, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                           static_cast<zip_uint32_t>(level));
  // A fixed timestamp makes the archive bytes, and so ArchiveHash, depend only on the content and
  // the level.
  zip_file_set_mtime(z, i, kZipEpoch, 0);
  // The Unix mode goes in the upper 16 bits of the external attributes. 0120777 marks a symbolic
  // link with all permissions, and 0100644 marks a regular file that only the owner can write.
  zip_uint32_t mode = symlink ? 0120777 : 0100644;
  zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, mode << 16);
  return {};
}

struct Digests {
  std::string xxh, sha;
  std::int64_t size = 0;
};

// One pass through Copy feeds both hashers, and Copy's byte count becomes the size.
Result<Digests> digestFile(const std::filesystem::path& p) {
  auto f = OpenForRead(p);
  if (!f)
    return Fail(f.error());
  FileReader in(*f);
  XXH64Writer xxh;
  SHA256Writer sha;
  MultiWriter both{&xxh, &sha};
  CancelToken token;
  auto n = Copy(token, both, in);
  if (!n)
    return Fail(n.error());
  return Digests{xxh.h.Hex(), sha.h.Hex(), *n};
}

// Hash, Size and SHA256 describe the unpacked content; ArchiveSize and ArchiveHash describe the
// .zip on disk.
Result<Entry> entryFor(const std::filesystem::path& archive,
                       const std::string& rel,
                       const Digests& content,
                       int level,
                       bool force) {
  auto archiveDigest = digestFile(archive);
  if (!archiveDigest)
    return Fail(archiveDigest.error());
  Entry e;
  e.Path = rel;
  e.Hash = content.xxh;
  e.Size = content.size;
  e.ArchiveSize = archiveDigest->size;
  e.Force = force;
  e.SHA256 = content.sha;
  e.Archive = rel + ".zip";
  e.ArchiveHash = archiveDigest->sha;
  e.CompressionLevel = level;
  return e;
}

}  // namespace

Status WriteZip(const std::filesystem::path& zip, const std::vector<ZipMember>& members) {
  return writeZipFile(zip, [&](zip_t* z) -> Status {
    for (const auto& m : members) {
      // With freep 0 the buffer is borrowed, not owned. Each member's content must outlive the
      // archive's close, which happens inside writeZipFile.
      zip_source_t* data = zip_source_buffer(z, m.content.data(), m.content.size(), 0);
      if (!data)
        return Fail(zipError("zip source", z));
      if (auto ok = addMember(z, m.name, data, m.level, m.symlink); !ok)
        return ok;
    }
    return {};
  });
}

Result<std::vector<Entry>> MakePatch(const std::filesystem::path& out,
                                     const std::vector<FixtureFile>& files) {
  std::vector<Entry> entries;
  for (const auto& f : files) {
    // Archives go under out/client and mirror the file's relative path with .zip appended.
    auto archive = out / L"client" / PathFromText(f.path + ".zip");
    auto ok = writeZipFile(archive, [&](zip_t* z) -> Status {
      zip_source_t* data = zip_source_buffer(z, f.content.data(), f.content.size(), 0);
      if (!data)
        return Fail(zipError("zip source", z));
      // Every archive holds one member named "data".
      return addMember(z, "data", data, f.level, false);
    });
    if (!ok)
      return Fail(ok.error());
    // The content digests come from memory, so the file is not read back.
    Digests d{XXH64Hex(f.content), SHA256Hex(f.content),
              static_cast<std::int64_t>(f.content.size())};
    auto e = entryFor(archive, f.path, d, f.level, f.force);
    if (!e)
      return Fail(e.error());
    entries.push_back(*e);
  }
  // SaveManifest gets a copy, so the entries returned are the ones built here.
  std::vector<Entry> listed = entries;
  if (auto ok = SaveManifest(out / L"link.csv", listed); !ok)
    return Fail(ok.error());
  return entries;
}

Result<std::vector<Entry>> PackFolder(const std::filesystem::path& client,
                                      const std::filesystem::path& out,
                                      int level,
                                      int threads) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // Errors arrive through ec. The loop stops at the first error, which is reported after it.
  for (auto it = std::filesystem::recursive_directory_iterator(client, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      files.push_back(it->path());
  }
  if (ec)
    return Failf("pack %s: %s", PathText(client), ec.message());
  // The vector is sized in advance, so each worker writes only its own index without a lock, and
  // the entries keep the order in which files were found.
  std::vector<Entry> entries(files.size());
  CancelToken token;
  auto ok = RunWorkers(token, threads, static_cast<std::int64_t>(files.size()),
                       [&](const CancelToken&, std::int64_t i) -> Status {
                         const auto& src = files[static_cast<std::size_t>(i)];
                         std::string rel = PathText(src.lexically_relative(client));
                         // Backslashes become slashes, e.g. "sub\a.txt" becomes "sub/a.txt" in the
                         // manifest and the archive path.
                         for (char& c : rel) {
                           if (c == '\\')
                             c = '/';
                         }
                         auto content = digestFile(src);
                         if (!content)
                           return Fail(content.error());
                         auto archive = out / L"client" / PathFromText(rel + ".zip");
                         std::wstring wide = Win32Path(src);
                         auto written = writeZipFile(archive, [&](zip_t* z) -> Status {
                           zip_error_t err;
                           zip_error_init(&err);
                           // The archive member is read straight from the source file rather than
                           // from memory.
                           zip_source_t* data = zip_source_win32w_create(wide.c_str(), 0, -1, &err);
                           if (!data)
                             return Fail(Error(Format("zip: %s", zip_error_strerror(&err))));
                           return addMember(z, "data", data, level, false);
                         });
                         if (!written)
                           return written;
                         // PackFolder sets Force on every entry, while MakePatch takes each file's
                         // own flag.
                         auto e = entryFor(archive, rel, *content, level, true);
                         if (!e)
                           return Fail(e.error());
                         entries[static_cast<std::size_t>(i)] = *e;
                         return {};
                       });
  if (!ok)
    return Fail(ok.error());
  std::vector<Entry> listed = entries;
  if (auto saved = SaveManifest(out / L"link.csv", listed); !saved)
    return Fail(saved.error());
  return entries;
}

}  // namespace kestrune::test
