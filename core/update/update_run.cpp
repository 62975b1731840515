#include "core/update/update_run.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/patterns.h"
#include "core/base/utf.h"
#include "core/net/remote_settings.h"
#include "core/net/signed_fetch.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/platform/lock.h"
#include "core/platform/safe_paths.h"
#include "core/platform/scoped.h"
#include "core/settings/translations.h"
#include "core/update/archives.h"
#include "core/update/download.h"
#include "core/update/download_plan.h"
#include "core/update/dropped_files.h"
#include "core/update/install.h"
#include "core/update/stale_temporaries.h"
#include "core/update/workers.h"

namespace kestrune {

namespace {

std::filesystem::path settingsFilePath(const Settings& s) {
  return s.File.empty() ? std::filesystem::path() : PathFromText(s.File);
}

// What the join's one query tells about a file before anything is read.
enum class firstLook { kUpToDate, kNeedsUpdate, kNeedsHash };

// The paths no list entry may name, prepared once for the many files of a run.
struct protectedPaths {
  explicit protectedPaths(const VerifyContext& ctx)
      : settingsFile(settingsFilePath(*ctx.settings)) {
    cacheKey = FoldPath(ctx.cache.lexically_normal().native());
    while (!cacheKey.empty() && (cacheKey.back() == L'\\' || cacheKey.back() == L'/'))
      cacheKey.pop_back();
  }
  // Only a path that starts with the cache folder's name can lie inside it.
  bool maybeInCache(const std::filesystem::path& p) const {
    const auto& n = p.native();
    if (cacheKey.empty() || n.size() < cacheKey.size())
      return cacheKey.empty();
    if (n.size() > cacheKey.size() && n[cacheKey.size()] != L'\\' && n[cacheKey.size()] != L'/')
      return false;
    return FoldPath(std::wstring_view(n).substr(0, cacheKey.size())) == cacheKey;
  }
  std::filesystem::path settingsFile;
  std::wstring cacheKey;
};

Result<firstLook> lookAt(const VerifyContext& ctx,
                         const protectedPaths& guard,
                         const Entry& entry,
                         const JoinedPath& joined,
                         std::size_t i) {
  const auto& path = joined.path;
  const auto& settingsFile = guard.settingsFile;
  if ((guard.maybeInCache(path) && Inside(ctx.cache, path)) ||
      (!settingsFile.empty() && SamePathIgnoringCase(path, settingsFile)) ||
      (!ctx.executable.empty() && SamePathIgnoringCase(path, ctx.executable))) {
    return Failf("защищённый путь: %s", entry.Path);
  }
  const auto& st = joined.stat;
  if (st && !st->regular())
    return Failf("ожидался файл: %s", PathText(path));
  if (!entry.Force)
    return st ? firstLook::kUpToDate : firstLook::kNeedsUpdate;
  if (!st || st->size != entry.Size)
    return firstLook::kNeedsUpdate;
  if (!ctx.full && ctx.settings->Update.UseCheckCache && ctx.previous->matches(*st, entry)) {
    ctx.next->record(i, *st);
    return firstLook::kUpToDate;
  }
  return firstLook::kNeedsHash;
}

void countChecked(Reporter& reporter, const Entry& entry, bool upToDate) {
  reporter.Set([&](Progress& p) {
    ++p.Done;
    p.File = entry.Path;
    if (upToDate)
      ++p.Skipped;
  });
}

// Whether a complete archive in the cache can be installed as it is.
bool cachedArchiveUsable(const CancelToken& token, const std::filesystem::path& p, const Entry& e) {
  auto st = StatFollow(p);
  if (!st || !st->regular() || st->size != e.ArchiveSize)
    return false;
  if (e.ArchiveHash.empty())
    return true;
  auto sum = SHA256File(token, p);
  return sum && *sum == e.ArchiveHash;
}

// Whether the archive of `entry` goes from the network to the game folder in
// memory, never touching the cache (small, not kept, nothing of it cached).
bool archiveInMemory(const Settings& settings,
                     const std::unordered_set<std::wstring>& cacheNames,
                     const Entry& entry) {
  auto holds = [&](const std::string& name) {
    return cacheNames.contains(FoldPath(PathFromText(name).native()));
  };
  const std::string name = archiveCacheName(entry);
  return !settings.Update.KeepArchives && entry.ArchiveSize <= kSmallArchive && !holds(name) &&
         !holds(name + ".part");
}

struct RunState {
  RunState(const Settings& s, HTTPClient& c, Reporter& r) : settings(s), client(c), reporter(r) {}
  const Settings& settings;
  HTTPClient& client;
  Reporter& reporter;
  std::filesystem::path client_dir;
  std::filesystem::path cache_dir;
  // Both roots were checked in full when the run began; below them each
  // folder is checked once.
  SafeJoiner* joiner = nullptr;
  std::unique_ptr<SafeJoiner> cacheJoiner;
  // The names in the cache folder when the run began, case-folded.
  std::unordered_set<std::wstring> cacheNames;
  std::vector<std::string> bases;
  int attempts = 1;
  checkCache* next = nullptr;
  std::unique_ptr<std::atomic<std::int64_t>[]> held;  // per item, archive bytes
  // Buffers of small archives, reused across the run's files.
  std::mutex buffers_mu;
  std::vector<std::string> buffers;
  // The cache paths being worked on now: two items that share an archive
  // take turns. Only the paths in use are kept, so a run over thousands of
  // archives holds a handful of entries, not one per archive.
  std::mutex busy_mu;
  std::condition_variable busy_cv;
  std::set<std::string> busy;
};

// Lends one of the run's buffers for a small archive held in memory. They
// are kept for the whole run: a fresh buffer for every file left the heap
// mapping and unmapping pages. (A thread_local buffer is no way out: under
// this runtime its destructor runs after the thread's storage is freed.)
class archiveBuffer {
 public:
  explicit archiveBuffer(RunState& run) : run_(run) {
    std::lock_guard lock(run_.buffers_mu);
    if (!run_.buffers.empty()) {
      bytes = std::move(run_.buffers.back());
      run_.buffers.pop_back();
    }
  }
  ~archiveBuffer() {
    bytes.clear();
    std::lock_guard lock(run_.buffers_mu);
    run_.buffers.push_back(std::move(bytes));
  }
  archiveBuffer(const archiveBuffer&) = delete;
  archiveBuffer& operator=(const archiveBuffer&) = delete;

  std::string bytes;

 private:
  RunState& run_;
};

// Holds one cache path of the run for its owner's scope.
class cachePathLock {
 public:
  cachePathLock(RunState& run, std::string key) : run_(run), key_(std::move(key)) {
    std::unique_lock lock(run_.busy_mu);
    run_.busy_cv.wait(lock, [&] { return !run_.busy.contains(key_); });
    run_.busy.insert(key_);
  }
  ~cachePathLock() {
    {
      std::lock_guard lock(run_.busy_mu);
      run_.busy.erase(key_);
    }
    run_.busy_cv.notify_all();
  }
  cachePathLock(const cachePathLock&) = delete;
  cachePathLock& operator=(const cachePathLock&) = delete;

 private:
  RunState& run_;
  std::string key_;
};

// Sets how many bytes of the archive of item `i` are held. The progress is
// the sum of these per-item values: a restart, a failed check or a resumed
// part moves it down or up, but it never counts the same byte twice and
// never passes the total.
void setHeld(RunState& run, std::size_t i, std::int64_t held, std::int64_t size) {
  held = std::clamp<std::int64_t>(held, 0, size);
  std::int64_t delta = held - run.held[i].exchange(held);
  if (delta != 0)
    run.reporter.Set([delta](Progress& p) { p.Bytes += delta; });
}

// A local file the program may not write (a read-only cache or client
// folder, a full disk): another attempt or mirror cannot change that.
// Only a bare system error counts: a failed replace of a file that the game
// holds open is wrapped with its own advice, and is worth another attempt.
bool localWriteRefused(const Error& e) {
  if (e.cause() != nullptr)
    return false;
  switch (e.system_code()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return true;
    default:
      return false;
  }
}

// `i` counts the items of this run; `entryIndex` is the entry's place in the
// list.
Status downloadOne(const CancelToken& token,
                   RunState& run,
                   std::size_t i,
                   std::size_t entryIndex,
                   const Entry& entry) {
  auto name = archiveName(entry, run.settings.Update.LegacyArchivePattern);
  if (!name)
    return Fail(name.error());
  std::string cacheName = archiveCacheName(entry);
  // A small archive that the cache neither keeps nor holds in part never
  // touches the cache folder.
  const bool inMemory = archiveInMemory(run.settings, run.cacheNames, entry);
  std::optional<archiveBuffer> buffer;
  std::string* memory = inMemory ? &buffer.emplace(run).bytes : nullptr;
  std::filesystem::path cached, partial;
  std::optional<cachePathLock> hold;
  if (!inMemory) {
    auto joinedCache = run.cacheJoiner->Join(cacheName);
    if (!joinedCache)
      return Fail(joinedCache.error());
    cached = std::move(joinedCache->path);
    partial = std::filesystem::path(cached.native() + L".part");
    hold.emplace(run, LowerPath(PathText(cached)));
  }
  HeldBytes onHeld = [&](std::int64_t n) { setHeld(run, i, n, entry.ArchiveSize); };

  std::optional<Error> last;
  for (int attempt = 0; attempt < run.attempts; ++attempt) {
    if (auto ok = token.Check(); !ok)
      return ok;
    run.reporter.Set([&](Progress& p) { p.File = entry.Path; });
    Status result;
    // The folder written by the step that failed, for a refusal to write.
    std::filesystem::path writing = run.cache_dir;
    if (!inMemory && cachedArchiveUsable(token, cached, entry)) {
      onHeld(entry.ArchiveSize);
    } else {
      const std::string& base = run.bases[static_cast<std::size_t>(attempt) % run.bases.size()];
      if (auto ok = HTTPURL(base); !ok)
        return Fail(ok.error());
      auto url = archiveURL(base, entry, *name);
      if (!url)
        return Fail(url.error());
      result = inMemory ? DownloadArchiveToMemory(token, run.client, *url,
                                                  run.settings.Update.TimeoutSeconds, onHeld, entry,
                                                  *memory)
                        : DownloadArchive(token, run.client, *url, cached,
                                          run.settings.Update.TimeoutSeconds, onHeld, entry);
      // A time-out or a refused connection says which mirror it was.
      if (!result && result.error().message().find(base) == std::string::npos &&
          (result.error().Is(Errc::kDeadlineExceeded) || result.error().Is(Errc::kConnect))) {
        result = Fail(Errorf("%s: %w", base, result.error()));
      }
    }
    if (result) {
      writing = (run.client_dir / PathFromText(entry.Path)).parent_path();
      result = inMemory ? installArchiveBytes(token, *memory, run.client_dir, entry, run.joiner)
                        : installArchive(token, cached, run.client_dir, entry, run.joiner);
      if (!result && !inMemory) {
        (void)RemoveFile(cached);
        (void)RemoveFile(partial);
      }
    }
    if (!result && localWriteRefused(result.error())) {
      // The file names of the attempt are our temporaries; the folder is
      // what the user can fix.
      return Fail(Error(Format("%s: нет права записи в папку %s", entry.Path, PathText(writing)),
                        Errc::kGeneric, result.error().system_code()));
    }
    if (result) {
      if (!run.settings.Update.KeepArchives && !inMemory)
        (void)RemoveFile(cached);
      onHeld(entry.ArchiveSize);
      run.reporter.Set([](Progress& p) {
        ++p.Done;
        ++p.Changed;
      });
      auto installed = run.joiner->Join(entry.Path);
      if (!installed)
        return Fail(installed.error());
      if (entry.Force && installed->stat)
        run.next->record(entryIndex, *installed->stat);
      run.reporter.Log("Обновлён: " + entry.Path);
      return {};
    }
    last = result.error();
    if (auto detail = ErrorDetail(*last); !detail.empty())
      run.reporter.LogDetail(entry.Path + ": " + detail);
    if (token.Cancelled())
      return Fail(*token.Err());
    if (attempt + 1 < run.attempts) {
      run.reporter.Log(Format("Повтор %d: %s: %s", attempt + 1, entry.Path, last->message()));
      if (!token.WaitFor(std::chrono::milliseconds(300) * (attempt + 1)))
        return Fail(*token.Err());
    }
  }
  return Failf("%s: %w", entry.Path, *last);
}

}  // namespace

Result<std::vector<Entry>> RemoteManifest(const CancelToken& token,
                                          const Settings& settings,
                                          HTTPClient& client,
                                          Reporter* reporter,
                                          bool* expired) {
  if (expired)
    *expired = false;
  const auto& keys = settings.Trust.Keys;
  const auto memory = PathFromText(settings.Trust.SerialFile);
  const std::int64_t minSerial = keys.empty() ? 0 : acceptedSerial(memory, kSignedManifestName);
  auto urls = settings.resolveURLs("manifest_url", settings.Update.ManifestURLs);
  if (!urls)
    return Fail(urls.error());
  if (urls->empty())
    return Failf("задайте manifest_url в sets.cfg");
  std::optional<Error> last;
  // A time-out or a refused connection names its mirror, so the user sees
  // where the run waited; a bad list already says what is wrong with it.
  auto failed = [&](const std::string& url, const Error& e) {
    bool unnamed = e.message().find(url) == std::string::npos &&
                   (e.Is(Errc::kDeadlineExceeded) || e.Is(Errc::kConnect));
    last = unnamed ? Errorf("%s: %w", url, e) : e;
    if (reporter && &url != &urls->back()) {
      reporter->Log(Format("%s; пробую следующее зеркало", last->message()));
    }
  };
  for (const auto& url : *urls) {
    if (auto ok = token.Check(); !ok)
      return Fail(ok.error());
    if (reporter)
      reporter->LogDetail("Получение списка: " + url);
    Result<std::string> bytes;
    std::optional<SignedFile> signedList;
    if (keys.empty()) {
      bytes = fetchBytes(token, client, url, kManifestLimit, settings.Update.TimeoutSeconds);
    } else {
      auto got = fetchSignedFile(token, client, url, kManifestLimit, settings.Update.TimeoutSeconds,
                                 keys, kSignedManifestName, minSerial);
      if (got) {
        bytes = got->data;
        signedList = std::move(*got);
      } else {
        bytes = Fail(got.error());
      }
    }
    if (!bytes) {
      if (token.Cancelled())
        return Fail(*token.Err());
      failed(url, bytes.error());
      continue;
    }
    auto entries = ReadManifest(*bytes);
    if (!entries) {
      failed(url, entries.error());
      continue;
    }
    for (const auto& e : *entries) {
      if (protectedPath(e.Path))
        return Failf("список пытается заменить служебный файл: %s", e.Path);
    }
    if (signedList) {
      if (auto ok = rememberSerial(memory, kSignedManifestName, signedList->release.comment.serial);
          !ok && reporter) {
        reporter->LogDetail("Не удалось запомнить номер выпуска: " + ok.error().message());
      }
      if (expired)
        *expired = signedList->release.expired;
    }
    return entries;
  }
  return Failf("не удалось получить link.csv: %w", *last);
}

Result<bool> VerifyLocal(const CancelToken& token,
                         const std::filesystem::path& path,
                         const Entry& entry) {
  // One open: while it is held nobody can rename or replace the file, and
  // the handle tells whether it was written to while it was read.
  auto f = OpenForReadPinned(path);
  if (!f) {
    if (f.error().Is(Errc::kNotFound))
      return false;
    // A listed file that became a folder since the first look cannot be
    // opened as a file; the system's words for that say nothing to a player.
    if (auto st = StatNoFollow(path); st && !st->regular())
      return Failf("ожидался файл: %s", PathText(path));
    return Fail(f.error());
  }
  auto before = StatOpen(*f);
  if (!before)
    return Fail(before.error());
  if (!before->regular())
    return Failf("ожидался файл: %s", PathText(path));
  if (before->size != entry.Size)
    return false;
  FileReader in(*f);
  XXH64Writer xxh;
  if (auto n = Copy(token, xxh, in); !n)
    return Fail(n.error());
  auto after = StatOpen(*f);
  if (!after)
    return Fail(after.error());
  if (after->size != before->size || after->modified_ns != before->modified_ns) {
    return false;  // changed while it was read
  }
  return xxh.h.Hex() == entry.Hash;
}

// Two passes: this thread looks at every file once (the join's query decides
// most of them, and a per-file job on the pool would cost more in contention
// than it saves), then the workers hash only the files that need it.
Result<std::vector<bool>> verifyEntries(const CancelToken& token,
                                        const VerifyContext& ctx,
                                        const std::vector<Entry>& entries) {
  std::vector<char> needs(entries.size(), 0);
  ctx.next->reserve(entries);
  const protectedPaths guard(ctx);
  struct pending {
    std::size_t index;
    JoinedPath joined;
  };
  std::vector<pending> toHash;
  SafeJoiner::MissingFolders missing;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto err = token.Err())
      return Fail(*err);
    const Entry& entry = entries[i];
    auto joined = ctx.joiner->Join(entry.Path, &missing);
    if (!joined)
      return Fail(joined.error());
    auto look = lookAt(ctx, guard, entry, *joined, i);
    if (!look)
      return Fail(look.error());
    if (*look == firstLook::kNeedsHash) {
      toHash.push_back({i, std::move(*joined)});
      continue;
    }
    needs[i] = *look == firstLook::kNeedsUpdate;
    countChecked(*ctx.reporter, entry, !needs[i]);
  }
  auto ok =
      RunWorkers(token, ctx.settings->Update.HashThreads, static_cast<std::int64_t>(toHash.size()),
                 [&](const CancelToken& t, std::int64_t k) -> Status {
                   const pending& item = toHash[static_cast<std::size_t>(k)];
                   const Entry& entry = entries[item.index];
                   auto verdict = VerifyLocal(t, item.joined.path, entry);
                   if (!verdict)
                     return Fail(verdict.error());
                   if (*verdict)
                     ctx.next->record(item.index, *item.joined.stat);
                   needs[item.index] = !*verdict;
                   countChecked(*ctx.reporter, entry, *verdict);
                   return {};
                 });
  ctx.next->collect();
  if (!ok)
    return Fail(ok.error());
  return std::vector<bool>(needs.begin(), needs.end());
}

namespace {

// Everything both the full run and the verification-only command do first.
struct Prepared {
  std::vector<Entry> entries;
  std::filesystem::path client;
  std::filesystem::path cache;
  std::filesystem::path executable;
  FolderLock lock;
  bool listExpired = false;
};

// A preview (`changes` false) reads the folders and writes nothing: the
// client folder is not created and no lock is taken.
Result<Prepared> prepare(const CancelToken& token,
                         const Settings& settings,
                         HTTPClient& client,
                         Reporter& reporter,
                         bool changes = true) {
  reporter.Set([](Progress& p) { p.Stage = ProgressStage::kFetchingList; });
  bool listExpired = false;
  auto entries = RemoteManifest(token, settings, client, &reporter, &listExpired);
  if (!entries)
    return Fail(entries.error());
  for (auto& e : *entries) {
    if (MatchPatterns(e.Path, settings.KeepExistingFiles()))
      e.Force = false;
  }
  Prepared p;
  p.entries = std::move(*entries);
  p.listExpired = listExpired;
  std::string clientText = settings.Resolve(settings.Client.Directory);
  std::string cacheText = settings.Resolve(settings.Update.CacheDirectory);
  p.client = PathFromText(clientText);
  p.cache = PathFromText(cacheText);
  p.executable = ExecutablePath();
  if (clientText == cacheText)
    return Failf("папка кэша не может совпадать с клиентом");
  if (auto ok = SecureJoin(p.client, "probe"); !ok)
    return Fail(ok.error());
  if (auto ok = SecureJoin(p.cache, "probe"); !ok)
    return Fail(ok.error());
  if (!changes)
    return p;
  if (auto ok = CreateDirectories(p.client); !ok)
    return Fail(ok.error());
  auto lock = acquireLock(p.client / PathFromText(kUpdateLockName));
  if (!lock) {
    // The lock file is ours; a read-only client folder is the user's to fix.
    if (localWriteRefused(lock.error())) {
      return Fail(Error(Format("нет права записи в папку %s", PathText(p.client)), Errc::kGeneric,
                        lock.error().system_code()));
    }
    return Fail(lock.error());
  }
  p.lock = std::move(*lock);
  return p;
}

// The verification phase over a prepared folder: the previous check cache is
// consulted, `next` receives the records of this run.
// What the pass over files the patch dropped may touch, for this run.
DroppedFilesScope droppedScope(const Settings& settings, const Prepared& prepared) {
  return {prepared.client,
          prepared.cache,
          prepared.executable,
          settingsFilePath(settings),
          settings.Update.ManagedPaths,
          settings.KeepExistingFiles()};
}

Result<std::vector<bool>> verifyPrepared(const CancelToken& token,
                                         const Settings& settings,
                                         bool full,
                                         Reporter& reporter,
                                         const Prepared& prepared,
                                         SafeJoiner& joiner,
                                         checkCache& next) {
  auto previous =
      loadCheckCache(prepared.cache / PathFromText(kCheckCacheName), PathText(prepared.client));
  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kChecking;
    p.Total = static_cast<std::int64_t>(prepared.entries.size());
    p.Done = 0;
  });
  VerifyContext ctx{prepared.client, prepared.cache, prepared.executable, &settings, &reporter,
                    &joiner,         full,           &previous,           &next};
  return verifyEntries(token, ctx, prepared.entries);
}

// The names in the cache folder, case-folded; none when it does not exist.
Result<std::unordered_set<std::wstring>> cacheNamesOf(const std::filesystem::path& cache) {
  std::unordered_set<std::wstring> names;
  auto held = FolderNames(cache);
  if (!held)
    return Fail(held.error());
  for (auto& n : *held)
    names.insert(FoldPath(n));
  return names;
}

// The plan of the files `todo` of the list: what is held in the cache
// already, and the size of each file a new one replaces.
DownloadPlan planTodo(const Settings& settings,
                      const Prepared& prepared,
                      const std::vector<std::size_t>& todo,
                      SafeJoiner& joiner,
                      const std::unordered_set<std::wstring>& cacheNames) {
  std::vector<PlannedFile> files;
  files.reserve(todo.size());
  for (std::size_t index : todo) {
    const Entry& e = prepared.entries[index];
    PlannedFile f;
    f.cacheName = archiveCacheName(e);
    f.archiveSize = e.ArchiveSize;
    f.inMemory = archiveInMemory(settings, cacheNames, e);
    f.keptInCache = settings.Update.KeepArchives;
    f.size = e.Size;
    // Only names the cache holds are looked at: one query per archive
    // that is there, none for the rest.
    auto heldBytes = [&](const std::string& name) -> std::int64_t {
      if (!cacheNames.contains(FoldPath(PathFromText(name).native())))
        return -1;
      auto st = StatNoFollow(prepared.cache / PathFromText(name));
      return st && st->regular() ? st->size : -1;
    };
    if (!f.inMemory) {
      if (heldBytes(f.cacheName) == e.ArchiveSize) {
        f.held = e.ArchiveSize;
      } else if (auto part = heldBytes(f.cacheName + ".part"); part >= 0 && part <= e.ArchiveSize) {
        f.held = part;
      }
    }
    if (auto joined = joiner.Join(e.Path); joined && joined->stat && joined->stat->regular())
      f.replaced = joined->stat->size;
    files.push_back(std::move(f));
  }
  return PlanDownload(files, WorkerCount(settings.Update.Threads));
}

// The files of the list that need an update, in list order.
std::vector<std::size_t> todoOf(const std::vector<bool>& needs) {
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < needs.size(); ++i) {
    if (needs[i])
      todo.push_back(i);
  }
  return todo;
}

}  // namespace

Result<UpdatePreview> PreviewUpdate(const CancelToken& token,
                                    const Settings& settings,
                                    bool full,
                                    Reporter& reporter) {
  HTTPClient client(settings);
  auto prepared = prepare(token, settings, client, reporter, /*changes=*/false);
  if (!prepared)
    return Fail(prepared.error());
  checkCache next(PathText(prepared->client));
  SafeJoiner joiner(prepared->client);
  auto needs = verifyPrepared(token, settings, full, reporter, *prepared, joiner, next);
  if (!needs)
    return Fail(needs.error());
  auto cacheNames = cacheNamesOf(prepared->cache);
  if (!cacheNames)
    return Fail(cacheNames.error());
  UpdatePreview preview;
  preview.plan = planTodo(settings, *prepared, todoOf(*needs), joiner, *cacheNames);
  preview.drives = DriveNeeds(preview.plan, prepared->client, prepared->cache);
  auto dropped = FindDroppedFiles(token, droppedScope(settings, *prepared), prepared->entries);
  if (!dropped)
    return Fail(dropped.error());
  preview.dropped = std::move(*dropped);
  return preview;
}

Result<VerifyReport> VerifyOnly(const CancelToken& token,
                                const Settings& settings,
                                bool full,
                                Reporter& reporter) {
  HTTPClient client(settings);
  auto prepared = prepare(token, settings, client, reporter);
  if (!prepared)
    return Fail(prepared.error());
  checkCache next(PathText(prepared->client));
  SafeJoiner joiner(prepared->client);
  auto needs = verifyPrepared(token, settings, full, reporter, *prepared, joiner, next);
  if (!needs)
    return Fail(needs.error());
  return VerifyReport{std::move(prepared->entries), std::move(*needs)};
}

Status Update(const CancelToken& token, const Settings& settings, bool full, Reporter& reporter) {
  auto bases = settings.resolveURLs("archive_url", settings.Update.ArchiveURLs);
  if (!bases)
    return Fail(bases.error());
  HTTPClient client(settings);
  auto prepared = prepare(token, settings, client, reporter);
  if (!prepared)
    return Fail(prepared.error());
  // Only this run installs into the folder now: what an interrupted one left
  // behind can go.
  if (auto n = removeStaleTemporaries(prepared->client, prepared->entries); n > 0) {
    reporter.LogDetail(Format("Удалено временных файлов прерванной установки: %d", n));
  }

  checkCache next(PathText(prepared->client));
  SafeJoiner joiner(prepared->client);
  auto needs = verifyPrepared(token, settings, full, reporter, *prepared, joiner, next);
  if (!needs)
    return Fail(needs.error());

  const std::vector<std::size_t> todo = todoOf(*needs);  // indices into the list
  std::int64_t totalBytes = 0;
  for (std::size_t i : todo)
    totalBytes += prepared->entries[i].ArchiveSize;
  // Only once every listed file is in place: a run that failed or stopped
  // removes nothing.
  auto removeDropped = [&]() -> Status {
    auto removed =
        RemoveDroppedFiles(token, droppedScope(settings, *prepared), prepared->entries, reporter);
    if (!removed)
      return Fail(removed.error());
    reporter.Set([&](Progress& p) { p.Removed = *removed; });
    return {};
  };
  auto saveCache = [&] {
    if (!settings.Update.UseCheckCache)
      return;
    if (auto ok = next.save(prepared->cache); !ok) {
      reporter.Log("Не удалось сохранить кэш проверки: " + ok.error().message());
    }
  };
  if (todo.empty()) {
    reporter.Log("Все файлы актуальны.");
    if (auto ok = removeDropped(); !ok)
      return ok;
    saveCache();
    return {};
  }
  // Past a signature's expiry the folder stays as it is: the game is still
  // playable, but nothing the signature vouched for is installed any more.
  if (settings.Trust.Expired || prepared->listExpired) {
    reporter.Log(CountText(kFilesToUpdateText, static_cast<std::int64_t>(todo.size())));
    reporter.Log(settings.Trust.Expired ? kSettingsExpiredText : kListExpiredText);
    saveCache();
    return {};
  }
  if (bases->empty())
    return Failf("задайте archive_url в sets.cfg");
  auto cacheNames = cacheNamesOf(prepared->cache);
  if (!cacheNames)
    return Fail(cacheNames.error());
  // What the run fetches and the space it needs are known before the first
  // byte: a drive without the space stops the run here, with nothing
  // downloaded or installed.
  const DownloadPlan plan = planTodo(settings, *prepared, todo, joiner, *cacheNames);
  reporter.Log(CountText(kFilesToUpdateText, static_cast<std::int64_t>(todo.size())));
  reporter.Log(Format(kToDownloadFormat, SizeText(plan.downloadBytes)));
  reporter.Set([&](Progress& p) { p.ToDownload = plan.downloadBytes; });
  if (auto ok = CheckSpace(DriveNeeds(plan, prepared->client, prepared->cache)); !ok)
    return ok;
  if (auto ok = CreateDirectories(prepared->cache); !ok)
    return ok;
  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kDownloading;
    p.Done = 0;
    p.Total = static_cast<std::int64_t>(todo.size());
    p.Bytes = 0;
    p.TotalBytes = totalBytes;
  });

  RunState run{settings, client, reporter};
  run.client_dir = prepared->client;
  run.cache_dir = prepared->cache;
  run.joiner = &joiner;
  run.cacheJoiner = std::make_unique<SafeJoiner>(prepared->cache);
  run.cacheNames = std::move(*cacheNames);
  run.bases = *bases;
  run.attempts = static_cast<int>(std::max<std::int64_t>(settings.Update.Retries + 1,
                                                         static_cast<std::int64_t>(bases->size())));
  run.next = &next;
  run.held = std::make_unique<std::atomic<std::int64_t>[]>(todo.size());
  auto ok =
      RunWorkers(token, settings.Update.Threads, static_cast<std::int64_t>(todo.size()),
                 [&](const CancelToken& t, std::int64_t i) {
                   auto index = static_cast<std::size_t>(i);
                   return downloadOne(t, run, index, todo[index], prepared->entries[todo[index]]);
                 });
  if (!ok)
    return ok;
  if (auto removed = removeDropped(); !removed)
    return removed;
  saveCache();
  return {};
}

}  // namespace kestrune
