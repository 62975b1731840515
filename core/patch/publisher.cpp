#include "core/patch/publisher.h"

#include <chrono>
#include <set>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/publish_record.h"
#include "core/patch/remote_fs.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/lock.h"
#include "core/platform/safe_paths.h"
#include "core/signing/signing_key.h"
#include "core/update/archives.h"

namespace kestrune {
namespace {

constexpr const char* kRemotePathsText =
    "задайте ftp.%d.remote_archive_directory и ftp.%d.remote_manifest_path";
constexpr const char* kNoTargetsText = "нет включённых целей публикации: включите ftp.N.enabled";
constexpr const char* kDisabledTargetText =
    "цель публикации ftp.%d выключена (ftp.%d.enabled=false); чтобы работать с ней, "
    "включите её или укажите это явно (--include-disabled)";
constexpr const char* kNoManifestText = "не удалось прочитать link.csv; сначала создайте патч: %w";
constexpr const char* kNoArchiveNameText = "перед публикацией создайте новый патч";
constexpr const char* kBrokenArchiveText = "повреждён архив %s; пересоздайте патч";
constexpr const char* kRecordFailedText = "%s: не удалось записать историю публикаций: %s";
constexpr const char* kTargetDoneText =
    "%s: загружено архивов: %d (%s), пропущено (уже на сервере): %d";
constexpr const char* kSummaryText =
    "Опубликовано на целей: %d. Загружено архивов: %d (%s), пропущено: %d.";
constexpr const char* kNothingNewText =
    "Новых архивов нет: все уже на серверах (пропущено: %d), заменён только link.csv. Если "
    "клиент менялся, сначала создайте патч.";
// The system's own text goes to the detailed log, not to the administrator.
constexpr const char* kOutputFolderText =
    "папку для архивов не удалось создать или в неё нельзя записать: %s";

bool lowerHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What the target holds of the path-named archives, by this machine's
// record of the list last published there.
knownObjects knownOn(const publishHistory& history, Reporter& reporter, const std::string& name) {
  knownObjects known;
  if (history.lists().empty())
    return known;
  auto entries = history.Entries(history.lists().front());
  if (!entries) {
    // Without the record every path-named archive is sent again: slower,
    // never wrong.
    reporter.LogDetail(name + ": " + entries.error().message());
    return known;
  }
  for (const auto& e : *entries)
    known.emplace(e.Archive, e.ArchiveHash);
  return known;
}

}  // namespace

std::string contentArchiveName(std::string_view archiveSHA256) {
  std::string sha(archiveSHA256);
  return std::string(kObjectsFolder) + "/" + sha.substr(0, 2) + "/" + sha +
         std::string(kArchiveSuffix);
}

bool isContentArchiveName(std::string_view archive, std::string_view archiveSHA256) {
  return archiveSHA256.size() == 64 && lowerHex(archiveSHA256) &&
         archive == contentArchiveName(archiveSHA256);
}

Result<std::vector<int>> ChooseTargets(const Settings& settings, const TargetChoice& choice) {
  std::vector<int> numbers;
  const auto& all = settings.Packer.Targets;
  if (choice.only > 0) {
    auto t = TargetAt(settings, choice.only);
    if (!t)
      return Fail(t.error());
    if (!(*t)->Enabled && !choice.includeDisabled)
      return Failf(kDisabledTargetText, choice.only, choice.only);
    numbers.push_back(choice.only);
  } else {
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].Enabled)
        numbers.push_back(static_cast<int>(i + 1));
    }
  }
  for (int n : numbers) {
    const Target& t = all[static_cast<std::size_t>(n - 1)];
    if (t.RemoteDirectory.empty() || t.RemoteManifest.empty())
      return Failf(kRemotePathsText, n, n);
  }
  if (numbers.empty())
    return Fail(Error(kNoTargetsText));
  return numbers;
}

Result<PublishSummary> publish(const CancelToken& token,
                               const Settings& settings,
                               Reporter& reporter,
                               const TargetChoice& choice) {
  auto numbers = ChooseTargets(settings, choice);
  if (!numbers)
    return Fail(numbers.error());

  // The list is read once: what is checked below is what goes out.
  const auto manifest = PathFromText(settings.Resolve(settings.Packer.ManifestPath));
  auto bytes = ReadFileBytes(manifest, kMaxManifestBytes);
  if (!bytes)
    return Failf(kNoManifestText, bytes.error());
  auto entries = ReadManifest(*bytes);
  if (!entries)
    return Failf(kNoManifestText, entries.error());

  const std::filesystem::path output =
      PathFromText(settings.Resolve(settings.Packer.OutputDirectory));
  auto probe = SecureJoin(output, "probe");
  if (!probe)
    return Fail(probe.error());
  SafeJoiner join(probe->parent_path());
  Publication publication;
  std::set<std::string> seen;
  for (const auto& e : *entries) {
    if (e.Archive.empty() || e.ArchiveHash.empty())
      return Fail(Error(kNoArchiveNameText));
    if (!seen.insert(e.Archive).second)
      continue;
    auto local = join.Join(e.Archive);
    if (!local)
      return Fail(local.error());
    // Every archive the list names is here and of its size before anything
    // is sent; the bytes of those a target lacks are checked before they go.
    if (!local->stat || !local->stat->regular() || local->stat->size != e.ArchiveSize)
      return Failf(kBrokenArchiveText, e.Path);
    PublishedObject o;
    o.name = e.Archive;
    o.local = local->path;
    o.size = e.ArchiveSize;
    o.sha256 = e.ArchiveHash;
    o.namedByContent = isContentArchiveName(e.Archive, e.ArchiveHash);
    o.label = e.Path;
    publication.objects.push_back(std::move(o));
  }

  // With a stored key these very bytes are signed here, so a list edited
  // since the pack (force flags) goes out with a signature of its own; the
  // copy beside the local list follows. Without a key, a signature made by
  // the administrator's own tools is published as it is. The signature goes
  // up before the list: a player that fetches the new list always finds its
  // signature, and one that meets the new signature with the old list
  // fetches both again.
  std::optional<std::string> signature;
  {
    auto made = SignReleaseBytes(settings, *bytes, kSignedManifestName);
    if (!made)
      return Fail(made.error());
    const auto local = signaturePath(manifest);
    if (*made) {
      if (auto s = atomicWrite(local, **made, kModePublic, AtomicReplace); !s)
        return Fail(s.error());
      signature = std::move(**made);
    } else if (auto kept = ReadFileBytes(local, static_cast<std::int64_t>(kMaxSignatureFileBytes));
               kept) {
      signature = std::move(*kept);
    } else if (!kept.error().Is(Errc::kNotFound)) {
      return Fail(kept.error());
    }
  }
  if (signature) {
    publication.files.push_back({"", std::move(*signature),
                                 std::string(kSignedManifestName) + std::string(kSignatureSuffix)});
  }
  publication.files.push_back({"", std::move(*bytes), "link.csv"});

  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kPublishing;
    p.Done = p.Total = p.Bytes = p.TotalBytes = p.Changed = p.Skipped = 0;
    p.File.clear();
  });
  objectVerifier verifier(settings, kBrokenArchiveText);
  PublishSummary summary;
  for (int n : *numbers) {
    const Target& target = settings.Packer.Targets[static_cast<std::size_t>(n - 1)];
    const std::string name = targetDisplayName(settings, n);
    publication.files.back().remote = target.RemoteManifest;
    if (publication.files.size() > 1)
      publication.files.front().remote = target.RemoteManifest + std::string(kSignatureSuffix);
    auto history = publishHistory::Load(output, target);
    knownObjects known;
    if (history) {
      known = knownOn(*history, reporter, name);
    } else {
      reporter.LogDetail(Format(kRecordFailedText, name, history.error().message()));
    }
    temporaryJournal journal(temporaryJournalFile(output, target));
    auto counts = publishOn(token, settings, n, publication, known, verifier, reporter, journal);
    if (!counts)
      return Fail(counts.error());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (history) {
      if (auto s = history->Add(publication.files.back().bytes, now); !s)
        reporter.Log(Format(kRecordFailedText, name, s.error().message()));
    }
    reporter.Log(Format(kTargetDoneText, name, counts->uploaded, byteCount(counts->uploadedBytes),
                        counts->skipped));
    summary.targets.push_back({n, name, *counts});
  }
  std::int64_t uploaded = 0, uploadedBytes = 0, skipped = 0;
  for (const auto& t : summary.targets) {
    uploaded += t.counts.uploaded;
    uploadedBytes += t.counts.uploadedBytes;
    skipped += t.counts.skipped;
  }
  reporter.Log(Format(kSummaryText, static_cast<std::int64_t>(summary.targets.size()), uploaded,
                      byteCount(uploadedBytes), skipped));
  if (uploaded == 0)
    reporter.Log(Format(kNothingNewText, skipped));
  return summary;
}

Result<FolderLock> LockOutputFolder(const Settings& settings) {
  const std::filesystem::path output =
      PathFromText(settings.Resolve(settings.Packer.OutputDirectory));
  if (auto ok = SecureJoin(output, "probe"); !ok)
    return Fail(ok.error());
  if (auto ok = CreateDirectories(output); !ok)
    return Fail(Error(Format(kOutputFolderText, output), ok.error()));
  auto lock = acquireLock(output / PathFromText(kPackLockName));
  // A lock another run holds says so itself; anything else here means the
  // folder cannot be written.
  if (!lock && !lock.error().Is(Errc::kLockBusy) && !lock.error().Is(Errc::kSharingViolation))
    return Fail(Error(Format(kOutputFolderText, output), lock.error()));
  return lock;
}

Result<PublishSummary> Publish(const CancelToken& token,
                               const Settings& settings,
                               Reporter& reporter,
                               const TargetChoice& choice) {
  auto lock = LockOutputFolder(settings);
  if (!lock)
    return Fail(lock.error());
  return publish(token, settings, reporter, choice);
}

}  // namespace kestrune
