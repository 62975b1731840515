/*
 * Publishes one packed patch to one target. It opens a pool of remote sessions and first removes
 * the temporaries that the journal lists from an earlier publish. It then lists the server's
 * folders level by level to learn which objects are already there, verifies the local copies of
 * the missing ones, uploads them in parallel, and finally writes the mutable files in order on the
 * first session. byteMeter folds each upload slot's in-flight bytes into Progress, and
 * objectVerifier remembers which names it has already checked. Temporaries that failed sessions
 * leave behind go through a fresh, time-limited session, and whatever stays is kept in the
 * journal.
 */
#include "core/patch/publication.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/update/chunk_codec.h"
#include "core/update/chunker.h"
#include "core/update/workers.h"

namespace kestrune {
namespace {

constexpr const char* kTargetFailedText = "%s: %w";
constexpr const char* kPublishingText = "Публикация: %s";
constexpr const char* kMissingText = "%s: нужно загрузить архивов: %d (%s), уже на сервере: %d";
constexpr const char* kStoreMissingText =
    "%s: нужно загрузить частей и индексов: %d (%s), уже на сервере: %d";
constexpr const char* kFileText = "%s опубликован: %s";
constexpr const char* kFileLastText = "%s опубликован последним: %s";
// How long removing an interrupted upload's temporaries may take.
constexpr auto kCleanupLimit = std::chrono::seconds(10);

// The folder part of a "/" path ("" for a bare name).
std::string parentOf(const std::string& path) {
  // Examples: "a/b/c.zip" gives "a/b", "/x" gives "/" (a slash at index 0 keeps the root), and "x"
  // gives "".
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// Progress of the bytes sent, kept per session so that a retried or
// aborted file never pushes the total past what is really there.
class byteMeter {
 public:
  // One in-flight counter per upload slot, so a retried or failed upload overwrites its own slot's
  // count instead of adding to it.
  byteMeter(Reporter& r, std::size_t slots) : r_(r), inflight_(slots) {}
  void setInflight(std::size_t slot, std::int64_t bytes) {
    inflight_[slot].store(bytes);
    std::int64_t total = sum();
    // Bytes never moves backwards and never passes TotalBytes: with base 100, 50 bytes done and 20
    // in flight, it becomes 170 unless it already shows more.
    r_.Set(
        [&](Progress& p) { p.Bytes = std::min(std::max(base_ + total, p.Bytes), p.TotalBytes); });
  }
  // `archive`: the object counts as an uploaded archive (Changed); chunks
  // and indexes count only in Done and the bytes.
  void finish(std::size_t slot, std::int64_t size, const std::string& label, bool archive) {
    // The finished object's bytes move from its slot into done_, so they are counted exactly once.
    done_.fetch_add(size);
    inflight_[slot].store(0);
    std::int64_t total = sum();
    r_.Set([&](Progress& p) {
      p.Done += 1;
      p.Changed += archive ? 1 : 0;
      p.File = label;
      p.Bytes = std::min(std::max(base_ + total, p.Bytes), p.TotalBytes);
    });
  }
  // Must be called before any upload starts; base_ is a plain field that the worker threads only
  // read.
  void start(std::int64_t base) { base_ = base; }

 private:
  std::int64_t sum() const {
    std::int64_t s = done_.load();
    for (const auto& v : inflight_)
      s += v.load();
    return s;
  }
  Reporter& r_;
  std::vector<std::atomic<std::int64_t>> inflight_;
  std::atomic<std::int64_t> done_{0};
  std::int64_t base_ = 0;
};

}  // namespace

std::string byteCount(std::int64_t bytes) {
  // Sizes below 1 MiB are shown in KB rounded up (1 byte gives 1 КБ, 1536 bytes give 2 КБ); larger
  // sizes are shown in MB with one decimal (1.5 MiB gives "1.5 МБ").
  if (bytes < 1024 * 1024)
    return Format("%d КБ", (bytes + 1023) / 1024);
  return Format("%.1f МБ", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string targetDisplayName(const Settings& settings, int number) {
  auto t = TargetAt(settings, number);
  // A number that matches no target, or a target without a name, is shown as "ftp.<number>".
  if (!t || (*t)->Name.empty())
    return "ftp." + std::to_string(number);
  return (*t)->Name;
}

std::string objectPath(const Target& target, std::string_view name) {
  // Built with the same cleaning as the listed folders, so the result can be looked up in
  // publishOn's `present` map.
  return cleanRemotePath(target.RemoteDirectory + "/" + std::string(name));
}

Status objectVerifier::Verify(const CancelToken& token,
                              const std::vector<const PublishedObject*>& objects) {
  // Only names not verified in an earlier call are checked; the lock is held while filtering and
  // recording, never while hashing.
  std::vector<const PublishedObject*> todo;
  {
    std::lock_guard lock(mu_);
    for (const auto* o : objects) {
      if (!verified_.contains(o->name))
        todo.push_back(o);
    }
  }
  Status checked = RunWorkers(
      token, threads_, static_cast<std::int64_t>(todo.size()),
      [&](const CancelToken& t, std::int64_t i) -> Status {
        const PublishedObject& o = *todo[static_cast<std::size_t>(i)];
        const std::string broken =
            Format(o.kind == ObjectKind::kArchive ? brokenFormat_ : brokenStoreFormat_, o.label);
        // A chunk is checked by CheckStoredChunk on its stored bytes, while every other object is
        // checked by its file's SHA-256.
        if (o.kind == ObjectKind::kChunk) {
          auto bytes = ReadFileBytes(o.local, o.size + 1);
          if (!bytes)
            return Fail(Error(broken, bytes.error()));
          if (auto s = CheckStoredChunk(
                  {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, o.sha256,
                  kDefaultChunkParams.max);
              !s) {
            return Fail(Error(broken, s.error()));
          }
          return {};
        }
        auto sum = SHA256File(t, o.local);
        if (!sum) {
          // A stop or deadline is passed on as it is, so the caller sees the stop rather than a
          // broken-object message.
          if (sum.error().Is(Errc::kCanceled) || sum.error().Is(Errc::kDeadlineExceeded))
            return Fail(sum.error());
          return Fail(Error(broken, sum.error()));
        }
        if (*sum != o.sha256)
          return Fail(Error(broken));
        return {};
      });
  if (!checked)
    return checked;
  std::lock_guard lock(mu_);
  for (const auto* o : todo)
    verified_.insert(o->name);
  return {};
}

sessionPool::sessionPool(const Settings& settings, int number, int size)
    : settings_(settings),
      number_(number),
      sessions_(static_cast<std::size_t>(std::max(1, size))) {}

sessionPool::~sessionPool() {
  Close();
}

// Only slot 0 is connected here; Run connects the other slots when it first needs them.
Status sessionPool::Open(const CancelToken& token) {
  auto fs = connectTarget(token, settings_, number_);
  if (!fs)
    return Fail(fs.error());
  (*fs)->SetJournal(journal_);
  sessions_[0] = std::move(*fs);
  return {};
}

remoteFS& sessionPool::first() {
  return *sessions_[0];
}

// Sessions that Run connects later receive the journal stored here as well.
void sessionPool::SetJournal(TemporaryJournal journal) {
  journal_ = std::move(journal);
  for (auto& s : sessions_) {
    if (s)
      s->SetJournal(journal_);
  }
}

Status sessionPool::Run(const CancelToken& token,
                        std::int64_t count,
                        const std::function<Status(remoteFS&, std::size_t, std::int64_t)>& job) {
  // Cancelling the child stops the other workers after one failure without cancelling the caller's
  // token.
  CancelToken child = token.Child();
  std::atomic<std::int64_t> next{0};
  std::mutex mu;
  std::optional<Error> first;
  // Only the first error is kept; later ones come from workers that the cancel has already
  // stopped.
  auto post = [&](Error e) {
    {
      std::lock_guard lock(mu);
      if (!first)
        first = std::move(e);
    }
    child.Cancel();
  };
  // With 4 sessions and 2 items, 2 workers run; with 0 items, one worker starts and returns at
  // once.
  const std::size_t workers = std::min<std::size_t>(
      sessions_.size(), static_cast<std::size_t>(std::max<std::int64_t>(1, count)));
  auto worker = [&](std::size_t slot) {
    auto& fs = sessions_[slot];
    if (!fs) {
      // No connection is made when no work is left or the run is already stopping.
      if (next.load() >= count || child.Cancelled())
        return;
      auto made = connectTarget(child, settings_, number_);
      if (!made) {
        post(made.error());
        return;
      }
      (*made)->SetJournal(journal_);
      fs = std::move(*made);
    }
    abortWatch watch(child, *fs);
    for (;;) {
      if (child.Cancelled())
        return;
      // The atomic counter hands each index to exactly one worker.
      std::int64_t i = next.fetch_add(1);
      if (i >= count)
        return;
      if (auto s = job(*fs, slot, i); !s) {
        post(s.error());
        return;
      }
    }
  };
  // A single worker runs on the calling thread.
  if (workers <= 1) {
    worker(0);
  } else {
    // Each jthread joins when it goes out of scope, so every worker has finished before `first` is
    // read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < workers; ++i)
      threads.emplace_back(worker, i);
  }
  if (first) {
    // The caller's own stop reads as the stop, not as whatever broke first.
    if (auto err = token.Err())
      return Fail(*err);
    return Fail(*first);
  }
  // Without a worker error, a stop of the caller's token that came in meanwhile is still reported.
  return token.Check();
}

std::vector<std::string> sessionPool::TakeLeftovers() {
  std::vector<std::string> all;
  for (auto& s : sessions_) {
    if (!s)
      continue;
    // Collects the temporaries each session could not remove.
    auto left = s->TakeLeftovers();
    all.insert(all.end(), left.begin(), left.end());
  }
  return all;
}

void sessionPool::Close() {
  for (auto& s : sessions_) {
    if (s) {
      s->Close();
      s.reset();
    }
  }
}

std::vector<std::string> removeLeftovers(const Settings& settings,
                                         int number,
                                         const std::vector<std::string>& paths) {
  if (paths.empty())
    return {};
  // The limit is a fresh token rather than one taken from the caller, so cleanup still runs after
  // a cancelled publish, but for at most kCleanupLimit.
  CancelToken limit = CancelToken().WithTimeout(kCleanupLimit);
  auto fs = connectTarget(limit, settings, number);
  // When no connection can be made, every path counts as still present.
  if (!fs)
    return paths;
  std::vector<std::string> still;
  {
    abortWatch watch(limit, **fs);
    for (const auto& p : paths) {
      auto s = (*fs)->Remove(p);
      // A path that is already gone counts as removed.
      if (!s && !s.error().Is(Errc::kNotFound))
        still.push_back(p);
    }
  }
  (*fs)->Close();
  return still;
}

Result<PublishCounts> publishOn(const CancelToken& token,
                                const Settings& settings,
                                int number,
                                const Publication& publication,
                                const knownObjects& known,
                                objectVerifier& verifier,
                                Reporter& reporter,
                                temporaryJournal& journal) {
  auto found = TargetAt(settings, number);
  if (!found)
    return Fail(found.error());
  const Target& target = **found;
  const std::string name = targetDisplayName(settings, number);
  // Prefixes the target's name on every error except a stop or a deadline.
  auto failed = [&](const Error& e) -> Error {
    if (e.Is(Errc::kCanceled) || e.Is(Errc::kDeadlineExceeded))
      return e;
    return Errorf(kTargetFailedText, name, e);
  };
  reporter.Log(Format(kPublishingText, name));

  // The thread count is clamped: 0 gives 1 and 40 gives 16.
  const int threads =
      static_cast<int>(std::clamp<std::int64_t>(settings.Packer.UploadThreads, 1, 16));
  sessionPool pool(settings, number, threads);
  // Each session reports the temporaries it creates and removes, so an interrupted upload leaves a
  // record that the next publish clears.
  pool.SetJournal(
      [&journal](std::string_view temp, bool present) { journal.Record(temp, present); });
  if (auto s = pool.Open(token); !s)
    return Fail(failed(s.error()));

  // Whatever an earlier publish left half-sent goes first.
  auto pending = journal.Pending();
  if (!pending)
    return Fail(failed(pending.error()));
  // Every leftover must go before new uploads start, and only then is the journal emptied.
  for (const auto& temp : *pending) {
    auto s = pool.first().Remove(temp);
    if (!s && !s.error().Is(Errc::kNotFound))
      return Fail(failed(s.error()));
  }
  if (auto s = journal.Reset({}); !s)
    return Fail(failed(s.error()));

  // The folders that hold an object, listed level by level below the
  // archive folder: a folder that its parent's listing lacks is not asked
  // for (on a first publish nothing below a missing folder is), and the
  // folders of one level go out in parallel. The folders of the mutable
  // files come last.
  const std::string root = cleanRemotePath(target.RemoteDirectory);
  std::vector<std::string> folders;  // full paths of every folder listed
  std::vector<std::vector<RemoteEntry>> listings;
  {
    // For example, the object "objects/ab/x.zip" adds "objects" at depth 1 and "objects/ab" at
    // depth 2; depth 0 is the archive folder itself.
    std::map<std::size_t, std::set<std::string>> levels;  // depth -> folders below root
    levels[0].insert("");
    for (const auto& o : publication.objects) {
      for (std::string rel = parentOf(o.name); !rel.empty(); rel = parentOf(rel))
        levels[1 + static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/'))].insert(rel);
    }
    std::set<std::string> existing;  // folders below root that a listing showed
    // `rels` runs parallel to `round`; the final round passes none, so its folders are recorded
    // but add nothing to `existing`.
    auto listRound = [&](const std::vector<std::string>& round,
                         const std::vector<std::string>& rels) -> Status {
      std::vector<std::vector<RemoteEntry>> got(round.size());
      std::vector<char> found(round.size(), 0);
      Status listed = pool.Run(token, static_cast<std::int64_t>(round.size()),
                               [&](remoteFS& fs, std::size_t, std::int64_t i) -> Status {
                                 const auto at = static_cast<std::size_t>(i);
                                 auto entries = fs.ListDir(round[at]);
                                 if (!entries) {
                                   // A folder that does not exist keeps found at 0 and an empty
                                   // listing.
                                   if (entries.error().Is(Errc::kNotFound))
                                     return {};
                                   return Fail(entries.error());
                                 }
                                 if (auto s = fs.Tidy(round[at], *entries); !s)
                                   return s;
                                 got[at] = std::move(*entries);
                                 found[at] = 1;
                                 return {};
                               });
      if (!listed)
        return listed;
      for (std::size_t i = 0; i < round.size(); ++i) {
        if (found[i] && i < rels.size()) {
          existing.insert(rels[i]);
          for (const auto& e : got[i]) {
            if (e.directory)
              existing.insert(rels[i].empty() ? e.name : rels[i] + "/" + e.name);
          }
        }
        // Every folder of the round is pushed, even a missing one, so `folders` and `listings`
        // stay aligned by index.
        folders.push_back(round[i]);
        listings.push_back(std::move(got[i]));
      }
      return {};
    };
    reporter.Set([&](Progress& p) { p.Stage = ProgressStage::kListingServer; });
    // The map walks depths in ascending order, so a folder is asked for only after its parent's
    // listing has shown it.
    for (const auto& [depth, below] : levels) {
      std::vector<std::string> round, rels;
      for (const auto& rel : below) {
        if (rel.empty() || existing.contains(rel)) {
          // A root that already ends in '/', such as "/", gets no second slash.
          round.push_back(rel.empty() ? root : root.ends_with('/') ? root + rel : root + "/" + rel);
          rels.push_back(rel);
        }
      }
      if (auto s = listRound(round, rels); !s)
        return Fail(failed(s.error()));
    }
    std::vector<std::string> last;
    // Each folder of a mutable file is listed once, and only if no earlier round has listed it.
    for (const auto& f : publication.files) {
      std::string dir = parentOf(cleanRemotePath(f.remote));
      if (std::find(folders.begin(), folders.end(), dir) == folders.end() &&
          std::find(last.begin(), last.end(), dir) == last.end()) {
        last.push_back(dir);
      }
    }
    if (auto s = listRound(last, {}); !s)
      return Fail(failed(s.error()));
  }

  // Keys are full remote paths, and the values point into `listings`, which is not changed after
  // this point.
  std::unordered_map<std::string, const RemoteEntry*> present;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (const auto& e : listings[i]) {
      if (!e.directory)
        present.emplace(folders[i] + (folders[i].ends_with('/') ? "" : "/") + e.name, &e);
    }
  }
  PublishCounts counts;
  std::vector<const PublishedObject*> missing;
  for (const auto& o : publication.objects) {
    auto at = present.find(objectPath(target, o.name));
    // A matching size is enough for a content-named object; a path-named one also needs its known
    // hash to match, because the same name may hold other bytes.
    bool there = at != present.end() && at->second->size == o.size;
    if (there && !o.namedByContent) {
      auto k = known.find(o.name);
      there = k != known.end() && k->second == o.sha256;
    }
    const bool archive = o.kind == ObjectKind::kArchive;
    if (there) {
      ++(archive ? counts.skipped : counts.storeSkipped);
      if (archive)
        counts.skippedBytes += o.size;
    } else {
      missing.push_back(&o);
      if (archive) {
        ++counts.uploaded;
        counts.uploadedBytes += o.size;
      } else {
        ++(o.kind == ObjectKind::kChunk ? counts.chunksUploaded : counts.indexesUploaded);
        counts.storeUploadedBytes += o.size;
      }
    }
  }
  reporter.Log(
      Format(kMissingText, name, counts.uploaded, byteCount(counts.uploadedBytes), counts.skipped));
  if (counts.chunksUploaded + counts.indexesUploaded + counts.storeSkipped > 0) {
    reporter.Log(Format(kStoreMissingText, name, counts.chunksUploaded + counts.indexesUploaded,
                        byteCount(counts.storeUploadedBytes), counts.storeSkipped));
  }

  // `base` is read inside the callback, so it is the Bytes total from before this target's
  // uploads.
  std::int64_t base = 0;
  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kPublishing;
    base = p.Bytes;
    // Total grows by the objects that are missing plus every mutable file; objects already on the
    // server are not counted.
    p.Total += static_cast<std::int64_t>(missing.size() + publication.files.size());
    p.TotalBytes += counts.uploadedBytes + counts.storeUploadedBytes;
    p.Skipped += counts.skipped;
    for (const auto& f : publication.files)
      p.TotalBytes += static_cast<std::int64_t>(f.bytes.size());
  });
  // Verifying comes before any upload, so a broken local copy stops the publish before anything is
  // sent.
  if (auto s = verifier.Verify(token, missing); !s)
    return Fail(s.error());

  byteMeter meter(reporter, static_cast<std::size_t>(threads));
  meter.start(base);
  Status sent = pool.Run(
      token, static_cast<std::int64_t>(missing.size()),
      [&](remoteFS& fs, std::size_t slot, std::int64_t i) -> Status {
        const PublishedObject& o = *missing[static_cast<std::size_t>(i)];
        UploadSource source{o.local, nullptr};
        UploadProgress progress = [&meter, slot](std::int64_t n) { meter.setInflight(slot, n); };
        if (auto s = fs.PutObject(token, source, objectPath(target, o.name), progress); !s) {
          // The slot is zeroed on failure so the failed bytes do not stay in the total.
          meter.setInflight(slot, 0);
          return s;
        }
        meter.finish(slot, o.size, o.label, o.kind == ObjectKind::kArchive);
        return {};
      });
  // Temporaries the failed sessions could not remove go through a fresh
  // one; what even that cannot remove stays in the journal for next time.
  auto cleanUp = [&] {
    // Leftovers must be taken before Close, because Close resets every session.
    auto left = pool.TakeLeftovers();
    pool.Close();
    auto still = removeLeftovers(settings, number, left);
    for (const auto& l : left) {
      // Only paths the fresh session removed are marked absent; the others stay pending in the
      // journal.
      if (std::find(still.begin(), still.end(), l) == still.end())
        journal.Record(l, false);
    }
  };
  if (!sent) {
    cleanUp();
    return Fail(failed(sent.error()));
  }

  // The mutable files, in order, on the first session.
  for (const auto& f : publication.files) {
    // The mutable files go out one by one, after every object has been sent, so they never name an
    // object that is not yet on the server.
    Status put;
    {
      abortWatch watch(token, pool.first());
      UploadSource source{{}, &f.bytes};
      put = pool.first().PutFile(token, source, cleanRemotePath(f.remote), nullptr);
    }
    if (!put) {
      cleanUp();
      // A stop of the caller's token is reported as the stop rather than as the failed write.
      if (auto err = token.Err())
        return Fail(*err);
      return Fail(failed(put.error()));
    }
    ++counts.files;
    reporter.Set([&](Progress& p) {
      p.Done += 1;
      // Bytes is capped at TotalBytes, like the meter's updates.
      p.Bytes = std::min(p.Bytes + static_cast<std::int64_t>(f.bytes.size()), p.TotalBytes);
    });
    reporter.Log(
        Format(&f == &publication.files.back() ? kFileLastText : kFileText, f.label, name));
  }
  pool.Close();
  // The journal is emptied only when its own status is good; otherwise its records stay for the
  // next publish.
  if (auto s = journal.status(); s) {
    // Every temporary of this publish is gone: the record starts afresh.
    (void)journal.Reset({});
  }
  return counts;
}

}  // namespace kestrune
