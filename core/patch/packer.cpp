/*
 * Turns a client folder into a patch of per-file ZIP archives plus a link.csv list, and lets that
 * list be edited safely afterwards. Pack walks the client in sorted order and checks that the
 * archive names cannot collide. It then packs each file on worker threads into a fresh staging
 * folder below the output; packOne computes the file's SHA-256 and XXH64, the archive's SHA-256
 * and, optionally, the chunk-store pieces in one pass. Rows whose previous archive still matches
 * are reused instead. commitPackedArchives then moves the staged archives into the output, keeping
 * backups to roll back to, and saves the list. Pack finally refreshes the signature and may
 * publish. The edit pair compares SHA-256 hashes of the list's bytes so that an edit never
 * overwrites a list changed since it was loaded.
 */
#include "core/patch/packer.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/patterns.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/patch/chunk_store.h"
#include "core/patch/publisher.h"
#include "core/patch/zip_writer.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/folder_list.h"
#include "core/platform/io.h"
#include "core/platform/lock.h"
#include "core/platform/safe_paths.h"
#include "core/platform/scoped.h"
#include "core/settings/urls.h"
#include "core/signing/signing_key.h"
#include "core/update/archives.h"
#include "core/update/dropped_files.h"
#include "core/update/workers.h"

namespace kestrune {
namespace {

// A joiner below `root`, after the root itself passed the full check.
Result<std::unique_ptr<SafeJoiner>> joinerBelow(const std::filesystem::path& root) {
  // The dummy name only carries the check: its parent is the root as SecureJoin hands it back, and
  // the joiner is built on that root.
  auto probe = SecureJoin(root, "probe");
  if (!probe)
    return Fail(probe.error());
  return std::make_unique<SafeJoiner>(probe->parent_path());
}

// The joined path, through the run's joiner when there is one.
Result<std::filesystem::path> joinPath(SafeJoiner* join,
                                       const std::filesystem::path& root,
                                       std::string_view rel) {
  // Without a joiner, every join pays SecureJoin's full check of the root again.
  if (!join)
    return SecureJoin(root, rel);
  auto joined = join->Join(rel);
  if (!joined)
    return Fail(joined.error());
  return joined->path;
}

// User-facing texts: %s takes a path or name and %w takes an underlying error, as Failf and Errorf
// are called below.
constexpr const char* kNoClientText = "не найдена папка клиента: %s";
constexpr const char* kOutputInClientText =
    "папка архивов не может совпадать с клиентом или содержать его";
constexpr const char* kBrokenManifestText = "предыдущий link.csv повреждён: %w";
constexpr const char* kNothingText = "в папке клиента нет файлов для упаковки";
constexpr const char* kCaseText = "пути отличаются только регистром: %s";
constexpr const char* kManifestConflictText = "путь архива %s конфликтует с путём link.csv";
constexpr const char* kNameConflictText =
    "конфликт имён архивов: %s и %s; имя ZIP совпадает с папкой";
constexpr const char* kFileErrorText = "%s: %w";
constexpr const char* kSourceChangedText = "исходный файл изменился";
constexpr const char* kChangedDuringText = "файл изменился при упаковке: %s";
constexpr const char* kOccupiedText = "путь архива занят не обычным файлом: %s";
constexpr const char* kRollbackText =
    "не удалось восстановить прежние ZIP; резервные копии сохранены в %s: %w";
constexpr const char* kFoundText = "Найдено файлов: %d. Потоков: %d";
constexpr const char* kCreatedText = "Создан архив";
constexpr const char* kUpdatedText = "Обновлён архив";
constexpr const char* kChangeText = "%s: %s -> %s";
constexpr const char* kUpdatedCountText = "Обновлено файлов: %d.";
constexpr const char* kSavedText = "Список link.csv сохранён. Архивы готовы к публикации.";
constexpr const char* kSignedFormat = "Подпись сохранена: %s";
constexpr const char* kPathLayoutText =
    "Архивы названы по путям файлов (archive_layout=path): публикация заменяет их на месте, и "
    "игроки посреди обновления могут получить чужой архив. Чтобы архивы назывались по "
    "содержимому, задайте archive_layout=content в admin.cfg и создайте патч заново.";
constexpr const char* kObjectFolderText = "путь link.csv конфликтует с папкой архивов %s";
constexpr const char* kChunksText =
    "Хранилище частей: записано частей: %d (%s), уже были в хранилище: %d; индексов файлов: %d.";
// archiveSink collects writes into blocks of this size before they reach the file.
constexpr std::size_t kArchiveBuffer = kCopyBufferSize;

// One file found by the walk.
struct walkedFile {
  std::string rel;
  std::int64_t size = 0;
};

// What the walk must skip: the output and cache folders, the list itself, the launcher and the
// configured ignore rules.
struct walkRules {
  std::filesystem::path client;
  std::filesystem::path output;
  std::filesystem::path cache;
  std::filesystem::path manifest;
  std::string launcherName;  // lower case
  std::vector<std::string> ignorePaths;
  std::vector<std::string> ignoreExtensions;  // ".ext", lower case
  // When set, receives what the ignore rules left out (a folder with a
  // trailing "/"), for the managed-paths warning.
  std::vector<std::string>* leftOut = nullptr;
};

// Only the last path segment counts, and the result keeps its dot: "Data/Map.PAK" gives ".pak",
// "readme" gives "" and ".gitignore" gives ".gitignore".
std::string extensionOf(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos)
    return {};
  return LowerPath(name.substr(dot));
}

// Accepts the extension with or without a dot and with stray spaces: " PAK " and ".pak" both
// become ".pak", matching extensionOf's form.
std::string normalisedExtension(std::string_view value) {
  std::string v = LowerPath(TrimSpace(value));
  if (!v.empty() && v[0] == '.')
    v.erase(0, 1);
  return "." + v;
}

// Whether a path (file or folder) is left out of the patch.
bool excluded(const walkRules& r, const std::filesystem::path& full, const std::string& rel) {
  // The checks run in this order. The launcher test compares the whole relative path with a bare
  // file name, so launcher "bin\\Game.exe" excludes only "Game.exe" at the client root, not
  // "bin/Game.exe".
  if (Inside(r.output, full) || Inside(r.cache, full))
    return true;
  if (full == r.manifest)
    return true;
  if (!r.launcherName.empty() && LowerPath(rel) == r.launcherName)
    return true;
  if (MatchPatterns(rel, r.ignorePaths))
    return true;
  return protectedPath(rel);
}

// Walks `dir` in lexical order (each folder's entries sorted by name).
Status walk(const CancelToken& token,
            const walkRules& r,
            const std::filesystem::path& dir,
            const std::string& prefix,
            std::unordered_set<std::string>& seen,
            std::vector<walkedFile>& out) {
  // Checked once per folder, so a cancel stops the walk before the next folder is listed.
  if (auto s = token.Check(); !s)
    return s;
  auto listed = ListFolder(dir);
  if (!listed)
    return Fail(listed.error());
  struct item {
    std::string name;
    DWORD attributes;
    std::int64_t size;
  };
  std::vector<item> items;
  items.reserve(listed->size());
  for (const auto& e : *listed)
    items.push_back({Narrow(e.name), e.attributes, e.size});
  // Sorting by name makes the output order independent of the order ListFolder returns entries in;
  // the comparison is bytewise, so "B" sorts before "a".
  std::sort(items.begin(), items.end(),
            [](const item& a, const item& b) { return a.name < b.name; });

  for (const auto& it : items) {
    // The relative path always uses "/" whatever the platform, while `full` is the real filesystem
    // path.
    std::string rel = prefix.empty() ? it.name : prefix + "/" + it.name;
    std::filesystem::path full = dir / PathFromText(it.name);
    // Links and junctions are never followed nor packed.
    if (it.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      continue;
    // An excluded folder is not descended into. Only what the ignore patterns caused is recorded
    // in leftOut, not the output, cache, list, launcher or protected paths.
    if (excluded(r, full, rel)) {
      if (r.leftOut && MatchPatterns(rel, r.ignorePaths))
        r.leftOut->push_back(it.attributes & FILE_ATTRIBUTE_DIRECTORY ? rel + "/" : rel);
      continue;
    }
    if (it.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (auto s = walk(token, r, full, rel, seen, out); !s)
        return s;
      continue;
    }
    // Device entries are skipped like links.
    if (it.attributes & FILE_ATTRIBUTE_DEVICE)
      continue;
    // A relative path that SafeRelative rejects aborts the whole walk rather than skipping the
    // file.
    auto safe = SafeRelative(rel);
    if (!safe)
      return Fail(safe.error());
    std::string ext = extensionOf(*safe);
    // The extension rule applies only to files, and such files are always recorded in leftOut when
    // it is set.
    if (!ext.empty() && std::find(r.ignoreExtensions.begin(), r.ignoreExtensions.end(), ext) !=
                            r.ignoreExtensions.end()) {
      if (r.leftOut)
        r.leftOut->push_back(*safe);
      continue;
    }
    // Keyed by the lower-cased path, so "Data/a.txt" and "data/A.txt" stop the walk with the case
    // error; the same holds for files below two folders that differ only in case.
    if (!seen.insert(LowerPath(*safe)).second)
      return Failf(kCaseText, *safe);
    // This size comes from the listing and only feeds the progress total; each worker takes the
    // size again from its own join.
    out.push_back({*safe, it.size});
  }
  return {};
}

// Buffers the archive's bytes into the file, taking their SHA-256 on the way.
class archiveSink final : public Writer {
 public:
  explicit archiveSink(File& f) : f_(f), buf_(buffer_.span().data()) {}
  Status Write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      // A large write arriving with an empty buffer skips the copy. Example: with 100 bytes
      // buffered, a write of several blocks first tops up and flushes the buffer; the rest then
      // goes out directly in one call.
      if (used_ == 0 && data.size() >= kArchiveBuffer) {
        sha.Update(data.data(), data.size());
        return f_.Write(data);
      }
      std::size_t n = std::min(data.size(), kArchiveBuffer - used_);
      std::memcpy(buf_ + used_, data.data(), n);
      used_ += n;
      data = data.subspan(n);
      if (used_ == kArchiveBuffer) {
        if (auto s = Flush(); !s)
          return s;
      }
    }
    return {};
  }
  Status Flush() {
    if (used_ == 0)
      return {};
    sha.Update(buf_, used_);
    auto s = f_.Write({buf_, used_});
    // The buffer counts as empty even when the write failed; the caller gets that failure.
    used_ = 0;
    return s;
  }
  // Read by packOne only after the final Flush.
  SHA256Hasher sha;

 private:
  File& f_;
  // Borrowed from the shared pool: a fresh 256 KiB block per archive costs
  // more in page faults than a small file's whole compression.
  PooledBuffer buffer_;
  std::uint8_t* buf_;
  std::size_t used_ = 0;
};

// Empty by default, so packOne wraps no reader. It is read by every packOne without a lock, so it
// is set through SetSourceReadHookForTest while no pack runs.
SourceReadHook& sourceReadHook() {
  static SourceReadHook hook;
  return hook;
}

// Hands every chunk read from a source to the test hook.
class hookedReader final : public Reader {
 public:
  hookedReader(Reader& inner, const std::string& path) : inner_(inner), path_(path) {}
  // The hook gets the running total of bytes read from this path, not the size of the last read;
  // empty reads and failures are not reported.
  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    auto n = inner_.Read(buf);
    if (n && *n > 0) {
      read_ += static_cast<std::int64_t>(*n);
      sourceReadHook()(path_, read_);
    }
    return n;
  }

 private:
  Reader& inner_;
  // Held by reference: the string must outlive the reader; packOne passes entry.Path, which does.
  const std::string& path_;
  std::int64_t read_ = 0;
};

void removeTree(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

}  // namespace

void SetSourceReadHookForTest(SourceReadHook hook) {
  sourceReadHook() = std::move(hook);
}

// Needs entry.Path and entry.Size set by the caller. It reads the source once, fanning the bytes
// to the ZIP member, both file hashes and `content`. It then fills in the archive name, level,
// archive size and the three hashes. If the bytes read differ from entry.Size, the file changed
// and the archive is dropped. Path naming gives "data/a.bin" plus kArchiveSuffix. Content naming
// renames the finished archive after its own hash, and an existing archive of that name is kept in
// place of this one.
Status packOne(const CancelToken& token,
               const std::filesystem::path& source,
               const std::filesystem::path& staging,
               int level,
               Entry& entry,
               bool forceZip64,
               SafeJoiner* join,
               ArchiveNaming naming,
               Writer* content) {
  auto in = OpenForRead(source);
  if (!in)
    return Fail(in.error());
  const bool byContent = naming == ArchiveNaming::kContent;
  // A content name is known only once the archive is written: until then
  // it is a fresh name in the staging folder's ".new" folder.
  entry.Archive = byContent ? std::string(kNewArchivesFolder) + "/" + RandomSuffix() +
                                  std::string(kArchiveSuffix)
                            : entry.Path + std::string(kArchiveSuffix);
  entry.CompressionLevel = level;
  auto archivePath = joinPath(join, staging, entry.Archive);
  if (!archivePath)
    return Fail(archivePath.error());
  if (auto s = CreateDirectories(archivePath->parent_path()); !s)
    return s;
  auto out = CreateNewFile(*archivePath);
  if (!out)
    return Fail(out.error());
  // A failure leaves no part of the archive behind.
  ScopeGuard removeArchive([&] {
    out->reset();
    (void)RemoveFile(*archivePath);
  });

  archiveSink sink(*out);
  // The ZIP writer is given the expected size up front; Pack always passes forceZip64 false.
  zipStreamWriter zip(sink, level, entry.Size, forceZip64);
  if (auto s = zip.Begin(); !s)
    return s;
  zipEntryWriter member(zip);
  SHA256Writer digest;
  XXH64Writer quick;
  // `content` receives the same uncompressed source bytes as the hashes, which is how chunks are
  // cut from exactly what the archive holds.
  MultiWriter all = content ? MultiWriter{&member, &digest, &quick, content}
                            : MultiWriter{&member, &digest, &quick};
  FileReader file(*in);
  std::optional<hookedReader> hooked;
  if (sourceReadHook())
    hooked.emplace(file, entry.Path);
  Reader& reader = hooked ? static_cast<Reader&>(*hooked) : file;
  auto copied = Copy(token, all, reader);
  if (!copied)
    return Fail(copied.error());
  // A source shorter or longer than its stat at the start means it changed while being read.
  if (*copied != entry.Size)
    return Fail(Error(kSourceChangedText));
  // Finish writes the ZIP's trailing records into the sink; only the Flush after it puts them in
  // the file and into the archive hash, so the order matters.
  if (auto s = zip.Finish(); !s)
    return s;
  if (auto s = sink.Flush(); !s)
    return s;
  entry.ArchiveSize = zip.Written();
  if (auto s = out->Close(); !s)
    return s;
  entry.SHA256 = digest.h.Hex();
  entry.Hash = quick.h.Hex();
  entry.ArchiveHash = sink.sha.Hex();
  // A cancel arriving after the archive is complete still discards it through the guard.
  if (auto s = token.Check(); !s)
    return s;
  if (byContent) {
    // The name derives from the archive's SHA-256, so two files producing byte-identical archives
    // share one name.
    entry.Archive = contentArchiveName(entry.ArchiveHash);
    auto named = joinPath(join, staging, entry.Archive);
    if (!named)
      return Fail(named.error());
    if (auto s = CreateDirectories(named->parent_path()); !s)
      return s;
    if (auto s = AtomicCreate(*archivePath, *named); !s) {
      // Another file with the same content got there first: one archive
      // serves both, and this copy goes (the guard removes it).
      if (!s.error().Is(Errc::kExists))
        return s;
      return {};
    }
  }
  removeArchive.Dismiss();
  return {};
}

// Any layout value other than kLayoutContent means naming by path.
ArchiveNaming archiveNaming(const Settings& settings) {
  return settings.Packer.ArchiveLayout == kLayoutContent ? ArchiveNaming::kContent
                                                         : ArchiveNaming::kPath;
}

// Two checks for path naming. First, no archive path may equal the list's path or be a folder
// above or below it. Second, no archive path may be a folder of another archive: files "a" and "a"
// + kArchiveSuffix + "/b" would need the name "a" + kArchiveSuffix to be both a file and a folder.
Status validateArchivePaths(const std::filesystem::path& output,
                            const std::filesystem::path& manifest,
                            const std::vector<std::string>& files) {
  // lexically_normal turns "/" into "\\" on Windows, so the prefix tests below use backslashes;
  // lower-casing matches Windows' case-blind names.
  const std::string m = LowerPath(PathText(manifest.lexically_normal()));
  std::unordered_map<std::string, std::string> archives;  // lower-case archive path -> file
  archives.reserve(files.size());
  for (const auto& f : files) {
    auto archive = SafeRelative(f + std::string(kArchiveSuffix));
    if (!archive)
      return Fail(archive.error());
    // The walk already rejected case duplicates, so each key is unique here.
    archives.emplace(LowerPath(*archive), f);
    std::string a = LowerPath(PathText((output / PathFromText(*archive)).lexically_normal()));
    if (a == m || a.starts_with(m + "\\") || m.starts_with(a + "\\")) {
      return Failf(kManifestConflictText, *archive);
    }
  }
  for (const auto& [lower, file] : archives) {
    // Every "/" marks a parent folder: for "x/y/z" the prefixes "x" and "x/y" are looked up among
    // the archive paths.
    for (std::size_t slash = lower.find('/'); slash != std::string::npos;
         slash = lower.find('/', slash + 1)) {
      auto hit = archives.find(lower.substr(0, slash));
      if (hit != archives.end())
        return Failf(kNameConflictText, hit->second, file);
    }
  }
  return {};
}

// Only rejects a list placed at the folder or inside it. Pack calls it with two arguments for the
// content layout's default folder, and again for the chunk and index folders.
Status validateObjectFolder(const std::filesystem::path& output,
                            const std::filesystem::path& manifest,
                            std::string_view folder) {
  const std::string m = LowerPath(PathText(manifest.lexically_normal()));
  const std::string a =
      LowerPath(PathText((output / PathFromText(std::string(folder))).lexically_normal()));
  if (m == a || m.starts_with(a + "\\"))
    return Failf(kObjectFolderText, std::string(folder));
  return {};
}

// Only entries with a staged path are installed; reused rows are left as they are but still go
// into the saved list. On any failure, every step is undone in reverse order. keepStaging comes
// back true only when that undo itself failed, because the backups live in the staging folder.
commitResult commitPackedArchives(const CancelToken& token,
                                  const std::filesystem::path& output,
                                  const std::filesystem::path& manifest,
                                  const std::filesystem::path& staging,
                                  const std::vector<Entry>& entries,
                                  const std::vector<std::filesystem::path>& staged,
                                  SafeJoiner* join,
                                  ArchiveNaming naming) {
  struct replacement {
    std::filesystem::path dest;
    std::filesystem::path backup;
    bool installed = false;
    bool folder = false;  // a whole new folder of new archives
  };
  std::vector<replacement> done;
  std::filesystem::path backupDir;
  // Positions installed with a whole folder.
  std::vector<bool> placed(entries.size(), false);

  // A folder the output does not have yet takes its staged counterpart in
  // one move: the staging folder holds nothing but new archives, so a first
  // pack of thousands of files costs one rename per top folder instead of
  // one per archive. Rolling back removes the folder again.
  auto moveNewFolders = [&]() -> Status {
    std::unordered_map<std::string, bool> moved;  // lower-case folder -> moved whole
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (staged[i].empty())
        continue;
      const std::string& archive = entries[i].Archive;
      for (std::size_t slash = archive.find('/'); slash != std::string::npos;
           slash = archive.find('/', slash + 1)) {
        const std::string folder = archive.substr(0, slash);
        auto known = moved.find(LowerPath(folder));
        if (known == moved.end()) {
          if (auto s = token.Check(); !s)
            return s;
          auto dest = joinPath(join, output, folder);
          if (!dest)
            return Fail(dest.error());
          auto attrs = AttributesNoFollow(*dest);
          // Only "not found" counts as missing; any other failure to query aborts.
          bool missing = !attrs && attrs.error().Is(Errc::kNotFound);
          if (!attrs && !missing)
            return Fail(attrs.error());
          if (missing) {
            if (auto s = AtomicCreate(staging / PathFromText(folder), *dest); !s)
              return s;
            done.push_back({*dest, {}, true, true});
          }
          // An existing folder is cached as false, so archives below it go on to test deeper
          // prefixes; keys are lower-cased to match Windows' case-blind names.
          known = moved.emplace(LowerPath(folder), missing).first;
        }
        if (known->second) {
          placed[i] = true;
          break;
        }
      }
    }
    return {};
  };

  auto run = [&]() -> Status {
    if (auto s = moveNewFolders(); !s)
      return s;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (staged[i].empty() || placed[i])
        continue;
      if (auto s = token.Check(); !s)
        return s;
      auto dest = joinPath(join, output, entries[i].Archive);
      if (!dest)
        return Fail(dest.error());
      if (auto s = CreateDirectories(dest->parent_path()); !s)
        return s;
      // Pushed into `done` before the replace, so a failed replace still rolls back through the
      // backup.
      replacement r{*dest, {}, false};
      auto attrs = AttributesNoFollow(*dest);
      if (attrs) {
        // A folder, link or device at an archive's path is never replaced.
        if (*attrs &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
          return Failf(kOccupiedText, *dest);
        }
        // The same name holds the same bytes: nothing to replace.
        if (naming == ArchiveNaming::kContent)
          continue;
        // One rollback folder per commit, created only when the first existing archive has to be
        // kept.
        if (backupDir.empty()) {
          backupDir = staging / PathFromText(std::string(kRollbackPrefix) + RandomSuffix());
          if (auto s = CreateDirectories(backupDir); !s)
            return s;
        }
        r.backup = backupDir / PathFromText(entries[i].Archive);
        if (auto s = CreateDirectories(r.backup.parent_path()); !s)
          return s;
        // The old archive moves into the backup before the new one takes its place; if this move
        // fails, nothing is recorded and the destination is untouched.
        if (auto s = AtomicCreate(*dest, r.backup); !s)
          return s;
      } else if (!attrs.error().Is(Errc::kNotFound)) {
        return Fail(attrs.error());
      }
      done.push_back(r);
      if (auto s = AtomicReplace(staged[i], *dest); !s)
        return s;
      done.back().installed = true;
    }
    if (auto s = token.Check(); !s)
      return s;
    // SaveManifest takes the list by non-const reference; passing a copy leaves `entries` as they
    // are.
    std::vector<Entry> list = entries;
    return SaveManifest(manifest, list);
  };

  Status result = run();
  if (result)
    return {false, {}};

  std::vector<std::string> rollbackErrors;
  // Reverse order undoes nested steps from the inside out. Folders moved whole are deleted,
  // replaced archives get their backup back, and newly placed ones are removed. Rows whose backup
  // move failed were never recorded.
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (it->folder) {
      std::error_code ec;
      std::filesystem::remove_all(it->dest, ec);
      if (ec)
        rollbackErrors.push_back(Format("remove %s: %s", PathText(it->dest), ec.message()));
    } else if (!it->backup.empty()) {
      if (auto s = AtomicReplace(it->backup, it->dest); !s)
        rollbackErrors.push_back(s.error().message());
    } else if (it->installed) {
      if (auto s = RemoveFile(it->dest); !s)
        rollbackErrors.push_back(s.error().message());
    }
  }
  if (rollbackErrors.empty())
    return {false, result};
  std::string joined;
  for (const auto& e : rollbackErrors)
    joined += (joined.empty() ? "" : "\n") + e;
  Error rollback = Errorf(kRollbackText, backupDir, Error(joined));
  // The combined message lists both the original failure and the rollback failures, and the
  // original error is passed along as the second argument.
  return {true, Fail(Error(result.error().message() + "\n" + rollback.message(), result.error()))};
}

Result<std::vector<Entry>> Pack(const CancelToken& token,
                                const Settings& settings,
                                Reporter& reporter,
                                std::vector<Entry>* packed) {
  const auto& cfg = settings.Packer;
  const std::filesystem::path client = PathFromText(settings.Resolve(cfg.ClientDirectory));
  const std::filesystem::path output = PathFromText(settings.Resolve(cfg.OutputDirectory));
  const std::filesystem::path manifest = PathFromText(settings.Resolve(cfg.ManifestPath));

  // The client root itself may be reached through a link, since StatFollow follows it; links
  // inside it are skipped by the walk.
  auto clientStat = StatFollow(client);
  if (!clientStat || !(clientStat->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Failf(kNoClientText, client);
  }
  // An output inside the client is allowed, because the walk excludes it; only the reverse is
  // refused.
  if (Inside(output, client))
    return Fail(Error(kOutputInClientText));
  auto clientJoin = joinerBelow(client);
  if (!clientJoin)
    return Fail(clientJoin.error());
  auto outputJoin = joinerBelow(output);
  if (!outputJoin)
    return Fail(outputJoin.error());
  // Held until Pack returns, across commit, signing and publishing.
  auto lock = LockOutputFolder(settings);
  if (!lock)
    return Fail(lock.error());

  std::unordered_map<std::string, Entry> previous;
  // A missing list means a first pack; any other load failure stops here so that a damaged list is
  // never silently replaced.
  if (auto old = LoadManifest(manifest); old) {
    for (auto& e : *old)
      previous.emplace(LowerPath(e.Path), std::move(e));
  } else if (!old.error().Is(Errc::kNotFound)) {
    return Failf(kBrokenManifestText, old.error());
  }

  walkRules rules;
  rules.client = client;
  rules.output = output;
  rules.cache = PathFromText(settings.Resolve(settings.Update.CacheDirectory));
  rules.manifest = manifest;
  std::string launcher = settings.Launcher.Output;
  std::replace(launcher.begin(), launcher.end(), '\\', '/');
  // Only the launcher's file name is kept: "bin\\Game.exe" becomes "game.exe".
  rules.launcherName = LowerPath(
      launcher.substr(launcher.rfind('/') == std::string::npos ? 0 : launcher.rfind('/') + 1));
  rules.ignorePaths = cfg.IgnorePaths;
  for (const auto& e : cfg.IgnoreExtensions)
    rules.ignoreExtensions.push_back(normalisedExtension(e));
  std::vector<std::string> leftOut;
  // leftOut is collected only when managed paths are configured, since only their warnings use it.
  if (!settings.Update.ManagedPaths.empty())
    rules.leftOut = &leftOut;
  std::vector<walkedFile> walked;
  std::unordered_set<std::string> seen;
  if (auto s = walk(token, rules, client, "", seen, walked); !s)
    return Fail(s.error());
  // Files the patch leaves out that players keep changing would be removed
  // from every player's folder by a managed pattern that covers them.
  for (const auto& warning : ManagedPathWarnings(settings.Update.ManagedPaths, cfg.OptionalFiles,
                                                 cfg.IgnoreExtensions, leftOut)) {
    reporter.Log(warning);
  }
  if (walked.empty())
    return Fail(Error(kNothingText));

  std::vector<std::string> files;
  files.reserve(walked.size());
  std::int64_t totalBytes = 0;
  for (const auto& w : walked) {
    files.push_back(w.rel);
    totalBytes += w.size;
  }
  const ArchiveNaming naming = archiveNaming(settings);
  // The content layout needs no per-archive check, because its names come from hashes inside the
  // objects folder; only that folder's place against the list is checked.
  if (naming == ArchiveNaming::kPath) {
    if (auto s = validateArchivePaths(output, manifest, files); !s)
      return Fail(s.error());
  } else if (auto s = validateObjectFolder(output, manifest); !s) {
    return Fail(s.error());
  }
  if (cfg.ChunkStore) {
    for (const char* folder : {kChunksFolder, kIndexesFolder}) {
      if (auto s = validateObjectFolder(output, manifest, folder); !s)
        return Fail(s.error());
    }
  }

  std::filesystem::path staging;
  {
    // A fresh, unique staging folder: a leftover of an earlier run is never reused.
    for (int attempt = 0;; ++attempt) {
      staging = output / PathFromText(std::string(kStagePrefix) + RandomSuffix());
      if (CreateDirectoryW(Win32Path(staging).c_str(), nullptr))
        break;
      if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 8) {
        return Fail(LastSystemError(PathText(staging)));
      }
    }
  }
  auto stagingJoin = joinerBelow(staging);
  // The guard below does not exist yet, so the folder is removed here by hand.
  if (!stagingJoin) {
    removeTree(staging);
    return Fail(stagingJoin.error());
  }
  // Removes the staging folder on every exit, unless a failed rollback left backups in it.
  ScopeGuard removeStaging([&] { removeTree(staging); });
  std::optional<ChunkStore> store;
  if (cfg.ChunkStore)
    store.emplace(**outputJoin, staging);

  const std::size_t n = files.size();
  const int level = static_cast<int>(cfg.Compression);
  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kPacking;
    p.Done = 0;
    p.Total = static_cast<std::int64_t>(n);
    p.Bytes = 0;
    p.TotalBytes = totalBytes;
  });
  reporter.Log(Format(kFoundText, static_cast<std::int64_t>(n), WorkerCount(cfg.Threads)));

  std::vector<Entry> entries(n);
  std::vector<std::filesystem::path> stagedPaths(n);
  std::vector<std::string> messages(n);
  // Shared by all workers and read only for progress reporting.
  std::atomic<std::int64_t> doneFiles{0}, doneBytes{0}, changed{0}, skipped{0};

  Status jobs = RunWorkers(
      token, cfg.Threads, static_cast<std::int64_t>(n),
      [&](const CancelToken& t, std::int64_t index) -> Status {
        const auto i = static_cast<std::size_t>(index);
        const std::string& rel = files[i];
        // The join checks the path below the client and stats it in one query; its stat serves as
        // the "before" snapshot.
        auto joined = (*clientJoin)->Join(rel);
        if (!joined)
          return Fail(joined.error());
        // The join's one query describes the file: no second stat.
        if (!joined->stat)
          return Fail(SystemError(Format("stat %s", PathText(joined->path)), ERROR_FILE_NOT_FOUND));
        const auto* source = &joined->path;
        const FileStat* before = &*joined->stat;
        Entry e;
        e.Path = rel;
        e.Size = before->size;
        e.Modified = Timestamp::FromUnixNanos(before->modified_ns);
        // New files start as forced; a previous row's choice and the optional patterns adjust this
        // below.
        e.Force = true;

        const Entry* prev = nullptr;
        if (auto it = previous.find(LowerPath(rel)); it != previous.end())
          prev = &it->second;
        bool reuse = false;
        // Reuse needs the previous row to have both hashes and the same size, modification time
        // and level. Its archive name must also be what this layout would give: rel +
        // kArchiveSuffix for path naming, or the name derived from its archive hash for content
        // naming.
        if (cfg.SkipUnchanged && prev && !prev->SHA256.empty() && !prev->ArchiveHash.empty() &&
            prev->Size == e.Size && prev->Modified == e.Modified &&
            prev->Archive == (naming == ArchiveNaming::kContent
                                  ? contentArchiveName(prev->ArchiveHash)
                                  : rel + std::string(kArchiveSuffix)) &&
            prev->CompressionLevel == level) {
          auto archive = (*outputJoin)->Join(prev->Archive);
          if (!archive)
            return Fail(archive.error());
          const auto& st = archive->stat;
          // The archive must still be a regular file of the recorded size in the output.
          reuse = st && st->regular() && st->size == prev->ArchiveSize;
          // The index a reused row names must still be there to publish.
          if (reuse && !prev->ChunkIndex.empty()) {
            auto index = (*outputJoin)->Join(prev->ChunkIndex);
            if (!index)
              return Fail(index.error());
            reuse = index->stat && index->stat->regular();
          }
          // Optionally, the cheap checks are confirmed by hashing both the source and the archive
          // in full.
          if (reuse && cfg.VerifyUnchanged) {
            auto sum = SHA256File(t, *source);
            if (!sum)
              return Fail(sum.error());
            auto archiveSum = SHA256File(t, archive->path);
            if (!archiveSum)
              return Fail(archiveSum.error());
            reuse = *sum == prev->SHA256 && *archiveSum == prev->ArchiveHash;
          }
        }
        if (reuse) {
          // The whole previous row is kept, including its Force, chunk index and hashes.
          e = *prev;
        } else {
          // The chunks are cut from the very bytes the archive is made of.
          std::optional<ChunkIndex> index;
          std::optional<ChunkWriter> cutter;
          // Files smaller than kSmallestChunkedFile get no chunk index.
          if (store && e.Size >= kSmallestChunkedFile) {
            index.emplace();
            index->params = kDefaultChunkParams;
            cutter.emplace(kDefaultChunkParams, [&](std::span<const std::uint8_t> chunk) -> Status {
              SHA256Hasher h;
              h.Update(chunk.data(), chunk.size());
              std::string sha = h.Hex();
              auto packed = store->Put(chunk, sha);
              if (!packed)
                return Fail(packed.error());
              // Each chunk starts where the previous one ended: chunks of 100 and 50 bytes get
              // offsets 0 and 100.
              const std::int64_t at =
                  index->chunks.empty() ? 0
                                        : index->chunks.back().offset + index->chunks.back().length;
              index->chunks.push_back(
                  {at, static_cast<std::uint32_t>(chunk.size()), std::move(sha), *packed});
              return {};
            });
          }
          // The index can only be completed after the archive: Finish delivers the last partial
          // chunk, and the file's size and SHA-256 come from packOne. The stored index's hash then
          // names its object.
          auto made = [&]() -> Status {
            if (auto s = packOne(t, *source, staging, level, e, false, stagingJoin->get(), naming,
                                 cutter ? &*cutter : nullptr);
                !s) {
              return s;
            }
            if (!index)
              return {};
            if (auto s = cutter->Finish(); !s)
              return s;
            index->size = e.Size;
            index->sha256 = e.SHA256;
            auto sha = store->PutIndex(*index);
            if (!sha)
              return Fail(sha.error());
            e.ChunkIndex = IndexObjectName(*sha);
            e.ChunkIndexHash = *sha;
            return {};
          }();
          if (!made) {
            // Cancel and deadline errors pass through unchanged so that callers can still
            // recognise them; other errors are prefixed with the file's path.
            if (made.error().Is(Errc::kCanceled) || made.error().Is(Errc::kDeadlineExceeded))
              return made;
            return Failf(kFileErrorText, rel, made.error());
          }
          // Set only for freshly packed files, so commit skips reused rows. With content naming,
          // the name may belong to an identical archive staged by another file.
          stagedPaths[i] = staging / PathFromText(e.Archive);
          messages[i] = Format(kChangeText, prev ? kUpdatedText : kCreatedText, rel, e.Archive);
          // A file packed again keeps the Force its previous row had.
          if (prev)
            e.Force = prev->Force;
        }
        // Optional files are never forced, whether packed or reused.
        if (MatchPatterns(rel, cfg.OptionalFiles))
          e.Force = false;

        auto after = StatFollow(*source);
        if (!after)
          return Fail(after.error());
        // Compared against the stat taken before packing, so a file rewritten during its pack, or
        // during its reuse checks, fails the run instead of going out inconsistent.
        if (after->size != before->size || after->modified_ns != before->modified_ns) {
          return Failf(kChangedDuringText, rel);
        }
        entries[i] = std::move(e);
        std::int64_t files = doneFiles.fetch_add(1) + 1;
        std::int64_t bytes = doneBytes.fetch_add(before->size) + before->size;
        std::int64_t c = reuse ? changed.load() : changed.fetch_add(1) + 1;
        std::int64_t k = reuse ? skipped.fetch_add(1) + 1 : skipped.load();
        // max keeps the progress monotonic, because workers report out of order: if the worker
        // that counted 6 reports before the one that counted 5, Done stays 6.
        reporter.Set([&](Progress& p) {
          p.Done = std::max(p.Done, files);
          p.File = rel;
          // Clamped because the joined stat sizes can exceed the walk's total.
          p.Bytes = std::min(std::max(p.Bytes, bytes), p.TotalBytes);
          p.Changed = std::max(p.Changed, c);
          p.Skipped = std::max(p.Skipped, k);
        });
        return {};
      });
  if (!jobs)
    return Fail(jobs.error());
  // Checked once more so that a cancel arriving as the workers finish still prevents the commit.
  if (auto s = token.Check(); !s)
    return Fail(s.error());

  auto commit = commitPackedArchives(token, output, manifest, staging, entries, stagedPaths,
                                     outputJoin->get(), naming);
  if (commit.keepStaging)
    removeStaging.Dismiss();
  if (!commit.status)
    return Fail(commit.status.error());

  // Only freshly packed files have a message, so this counts updates, not reused rows.
  std::int64_t updated = 0;
  for (const auto& m : messages) {
    if (m.empty())
      continue;
    reporter.LogDetail(m);
    ++updated;
  }
  reporter.Log(Format(kUpdatedCountText, updated));
  if (store) {
    const ChunkStoreCounts c = store->Counts();
    reporter.Log(Format(kChunksText, c.written, byteCount(c.writtenBytes), c.present, c.indexes));
  }
  reporter.Log(kSavedText);
  // Run only after the list is saved; the boolean result says whether a signature was written.
  auto signedList = RefreshReleaseSignature(settings, manifest, kSignedManifestName);
  if (!signedList)
    return Fail(signedList.error());
  if (*signedList)
    reporter.Log(Format(kSignedFormat, signaturePath(manifest)));
  if (naming == ArchiveNaming::kPath)
    reporter.Log(kPathLayoutText);

  // The list was saved in walk order, which differs from a whole-path sort: the walk puts "a/b"
  // before "a-c", while this sort puts "a-c" first because '-' sorts before '/'.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.Path < b.Path; });
  if (cfg.UploadAfterPack) {
    if (auto s = publish(token, settings, reporter); !s) {
      // On a failed publish the archives and list are already committed, so the caller still
      // receives the packed rows.
      if (packed)
        *packed = entries;
      return Fail(s.error());
    }
  }
  return entries;
}

Result<EditedManifest> LoadManifestForEdit(const std::filesystem::path& path) {
  // The raw bytes are hashed, not the parsed rows, so any byte-level change by another writer is
  // noticed.
  auto bytes = ReadFileBytes(path, kMaxManifestBytes);
  if (!bytes)
    return Fail(bytes.error());
  auto entries = ReadManifest(*bytes);
  if (!entries)
    return Fail(entries.error());
  return EditedManifest{std::move(*entries), SHA256Hex(*bytes)};
}

// Re-reads the list under the output lock and refuses to save if its SHA-256 no longer equals the
// one loaded; a missing file gives an empty hash here. After saving, loadedSHA256 becomes the hash
// of the list as FormatManifest renders it, so a later save in the same session compares against
// this write.
Status SaveEditedManifest(const Settings& settings,
                          std::string& loadedSHA256,
                          std::vector<Entry>& entries) {
  const auto manifest = PathFromText(settings.Resolve(settings.Packer.ManifestPath));
  auto lock = LockOutputFolder(settings);
  if (!lock)
    return Fail(lock.error());
  auto bytes = ReadFileBytes(manifest, kMaxManifestBytes);
  std::string now = bytes ? SHA256Hex(*bytes) : std::string();
  if (!bytes && !bytes.error().Is(Errc::kNotFound))
    return Fail(bytes.error());
  if (now != loadedSHA256)
    return Fail(Error(kManifestChangedText));
  if (auto s = SaveManifest(manifest, entries); !s)
    return s;
  loadedSHA256 = SHA256Hex(FormatManifest(entries));
  if (auto s = RefreshReleaseSignature(settings, manifest, kSignedManifestName); !s)
    return Fail(s.error());
  return {};
}

}  // namespace kestrune
