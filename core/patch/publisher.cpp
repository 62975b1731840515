#include "core/patch/publisher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/remote_fs.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/platform/lock.h"
#include "core/platform/safe_paths.h"
#include "core/signing/signing_key.h"
#include "core/update/workers.h"

namespace kestrune {
namespace {

constexpr const char* kRemotePathsText =
    "задайте ftp.%d.remote_archive_directory и ftp.%d.remote_manifest_path";
constexpr const char* kNoTargetsText = "нет включённых целей публикации: включите ftp.N.enabled";
constexpr const char* kNoArchiveNameText = "перед публикацией создайте новый патч";
constexpr const char* kBrokenArchiveText = "повреждён архив %s; пересоздайте патч";
constexpr const char* kTargetFailedText = "%s: %w";
constexpr const char* kPublishingText = "Публикация: ";
constexpr const char* kManifestLastText = "link.csv опубликован последним: ";
constexpr const char* kUnknownTargetText = "нет цели публикации ftp.%d";

// The name a target is shown by: its name, or its keys' prefix.
std::string displayName(const Target& t, int number) {
  return t.Name.empty() ? "ftp." + std::to_string(number) : t.Name;
}

// Progress of the bytes sent, kept per upload slot so that a retried or
// aborted file never pushes the total past what is really there.
class byteMeter {
 public:
  explicit byteMeter(Reporter& r, int slots) : r_(r), inflight_(static_cast<std::size_t>(slots)) {}
  void setInflight(int slot, std::int64_t bytes) {
    inflight_[static_cast<std::size_t>(slot)].store(bytes);
    publish();
  }
  void finish(int slot, std::int64_t size, const std::string& path) {
    done_.fetch_add(size);
    inflight_[static_cast<std::size_t>(slot)].store(0);
    files_.fetch_add(1);
    std::int64_t bytes = total();
    std::int64_t files = files_.load();
    r_.Set([&](Progress& p) {
      p.Done = files;
      p.File = path;
      p.Bytes = std::min(bytes, p.TotalBytes);
    });
  }
  void clearInflight() {
    for (auto& v : inflight_)
      v.store(0);
  }

 private:
  std::int64_t total() const {
    std::int64_t sum = done_.load();
    for (const auto& v : inflight_)
      sum += v.load();
    return sum;
  }
  void publish() {
    std::int64_t bytes = total();
    r_.Set([&](Progress& p) { p.Bytes = std::min(bytes, p.TotalBytes); });
  }
  Reporter& r_;
  std::vector<std::atomic<std::int64_t>> inflight_;
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> files_{0};
};

// How long removing an aborted upload's temporary may take.
constexpr auto kCleanupLimit = std::chrono::seconds(10);

// Removes the temporary of an upload whose session was aborted, through a
// session of its own: the server is not left holding half a file.
void removeLeftover(const Settings& settings, const Target& target, const std::string& path) {
  CancelToken limit = CancelToken().WithTimeout(kCleanupLimit);
  auto fs = connectTarget(limit, settings, target);
  if (!fs)
    return;
  {
    abortWatch watch(limit, **fs);
    (void)(*fs)->Remove(path);
  }
  (*fs)->Close();
}

struct targetRef {
  const Target* target;
  int number;
};

Status publishTarget(const CancelToken& token,
                     const Settings& settings,
                     const targetRef& t,
                     const std::vector<const Entry*>& archives,
                     const std::filesystem::path& output,
                     byteMeter& meter,
                     Reporter& reporter) {
  const Target& target = *t.target;
  const std::string name = displayName(target, t.number);
  reporter.Log(kPublishingText + name);

  CancelToken child = token.Child();
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::optional<Error> first;
  auto post = [&](Error e) {
    {
      std::lock_guard lock(mu);
      if (!first)
        first = std::move(e);
    }
    child.Cancel();
  };

  const int threads =
      static_cast<int>(std::clamp<std::int64_t>(settings.Packer.UploadThreads, 1, 16));
  auto worker = [&](int slot) {
    std::string leftover;
    auto fs = connectTarget(child, settings, target);
    if (!fs) {
      post(fs.error());
      return;
    }
    {
      abortWatch watch(child, **fs);
      for (;;) {
        if (child.Cancelled())
          break;
        std::size_t i = next.fetch_add(1);
        if (i >= archives.size())
          break;
        const Entry& e = *archives[i];
        auto local = SecureJoin(output, e.Archive);
        if (!local) {
          post(local.error());
          break;
        }
        std::string remote = cleanRemotePath(target.RemoteDirectory + "/" + e.Archive);
        UploadProgress progress = [&meter, slot](std::int64_t sent) {
          meter.setInflight(slot, sent);
        };
        if (auto s = (*fs)->Put(child, *local, remote, progress); !s) {
          meter.setInflight(slot, 0);
          post(s.error());
          leftover = (*fs)->TakeLeftover();
          break;
        }
        meter.finish(slot, e.ArchiveSize, e.Path);
      }
    }
    (*fs)->Close();
    if (!leftover.empty())
      removeLeftover(settings, target, leftover);
  };
  {
    std::vector<std::jthread> pool;
    for (int i = 0; i < threads; ++i)
      pool.emplace_back(worker, i);
  }
  child.Cancel();
  meter.clearInflight();
  if (first)
    return Failf(kTargetFailedText, name, *first);
  if (auto err = token.Err())
    return Fail(*err);

  auto fs = connectTarget(token, settings, target);
  if (!fs)
    return Failf(kTargetFailedText, name, fs.error());
  Status put;
  {
    abortWatch watch(token, **fs);
    // The signature goes up first: a player that fetches the new list always
    // finds its signature, and one that meets the new signature with the old
    // list fetches both again.
    const auto manifest = PathFromText(settings.Resolve(settings.Packer.ManifestPath));
    const auto signature = signaturePath(manifest);
    if (AttributesNoFollow(signature)) {
      put = (*fs)->Put(token, signature,
                       cleanRemotePath(target.RemoteManifest + std::string(kSignatureSuffix)),
                       nullptr);
    }
    if (put)
      put = (*fs)->Put(token, manifest, cleanRemotePath(target.RemoteManifest), nullptr);
  }
  (*fs)->Close();
  if (!put) {
    if (auto err = token.Err())
      return Fail(*err);
    return Failf(kTargetFailedText, name, put.error());
  }
  reporter.Log(kManifestLastText + name);
  return {};
}

}  // namespace

Status publish(const CancelToken& token,
               const Settings& settings,
               const std::vector<Entry>& entries,
               Reporter& reporter,
               int only) {
  std::vector<targetRef> targets;
  const auto& all = settings.Packer.Targets;
  if (only > 0) {
    if (static_cast<std::size_t>(only) > all.size())
      return Failf(kUnknownTargetText, only);
    targets.push_back({&all[static_cast<std::size_t>(only - 1)], only});
  } else {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].Enabled)
        targets.push_back({&all[i], static_cast<int>(i + 1)});
    }
  }
  for (const auto& t : targets) {
    if (t.target->RemoteDirectory.empty() || t.target->RemoteManifest.empty()) {
      return Failf(kRemotePathsText, t.number, t.number);
    }
  }
  if (targets.empty())
    return Fail(Error(kNoTargetsText));

  std::vector<const Entry*> archives;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    if (e.Archive.empty())
      return Fail(Error(kNoArchiveNameText));
    if (seen.insert(e.Archive).second)
      archives.push_back(&e);
  }

  const std::filesystem::path output =
      PathFromText(settings.Resolve(settings.Packer.OutputDirectory));
  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kPublishing;
    p.Done = 0;
    p.Total = static_cast<std::int64_t>(archives.size());
  });
  std::atomic<std::int64_t> verified{0};
  Status checked = RunWorkers(
      token, settings.Packer.Threads, static_cast<std::int64_t>(archives.size()),
      [&](const CancelToken& t, std::int64_t i) -> Status {
        const Entry& e = *archives[static_cast<std::size_t>(i)];
        auto local = SecureJoin(output, e.Archive);
        if (!local)
          return Fail(local.error());
        auto sum = SHA256File(t, *local);
        if (!sum) {
          if (sum.error().Is(Errc::kCanceled) || sum.error().Is(Errc::kDeadlineExceeded)) {
            return Fail(sum.error());
          }
          return Failf(kBrokenArchiveText, e.Path);
        }
        if (*sum != e.ArchiveHash)
          return Failf(kBrokenArchiveText, e.Path);
        std::int64_t n = verified.fetch_add(1) + 1;
        reporter.Set([&](Progress& p) {
          p.Done = std::max(p.Done, n);
          p.File = e.Path;
        });
        return {};
      });
  if (!checked)
    return checked;

  // With a stored key the list is signed again here, so a list edited since
  // the pack (force flags) goes out with a signature of its own bytes;
  // without one, a signature made by the administrator's own tools is
  // uploaded as it is.
  auto signedList = SignReleaseFile(
      settings, PathFromText(settings.Resolve(settings.Packer.ManifestPath)), kSignedManifestName);
  if (!signedList)
    return Fail(signedList.error());

  std::int64_t bytesPerTarget = 0;
  for (const Entry* e : archives)
    bytesPerTarget += e->ArchiveSize;
  const auto targetCount = static_cast<std::int64_t>(targets.size());
  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kPublishing;
    p.Done = 0;
    p.Total = static_cast<std::int64_t>(archives.size()) * targetCount;
    p.Bytes = 0;
    p.TotalBytes = bytesPerTarget * targetCount;
    p.File.clear();
  });
  const int slots =
      static_cast<int>(std::clamp<std::int64_t>(settings.Packer.UploadThreads, 1, 16));
  byteMeter meter(reporter, slots);
  for (const auto& t : targets) {
    if (auto s = publishTarget(token, settings, t, archives, output, meter, reporter); !s)
      return s;
  }
  return {};
}

Status Publish(const CancelToken& token,
               const Settings& settings,
               const std::vector<Entry>& entries,
               Reporter& reporter,
               int only) {
  const std::filesystem::path output =
      PathFromText(settings.Resolve(settings.Packer.OutputDirectory));
  if (auto ok = SecureJoin(output, "probe"); !ok)
    return Fail(ok.error());
  auto lock = acquireLock(output / PathFromText(kPackLockName));
  if (!lock)
    return Fail(lock.error());
  return publish(token, settings, entries, reporter, only);
}

}  // namespace kestrune
