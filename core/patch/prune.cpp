#include "core/patch/prune.h"

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/utf.h"
#include "core/patch/chunk_store.h"
#include "core/patch/publish_record.h"
#include "core/patch/remote_fs.h"
#include "core/platform/files.h"
#include "core/platform/lock.h"
#include "core/platform/safe_paths.h"
#include "core/update/archives.h"
#include "core/update/chunk_index.h"

namespace kestrune {
namespace {

constexpr const char* kOutputPlaceText = "папка архивов";
constexpr const char* kBrokenListText = "link.csv не читается; очистка отменена: %w";
constexpr const char* kPrunedText = "%s: удалено архивов: %d (%s), оставлено: %d";
constexpr const char* kWouldPruneText = "%s: будет удалено архивов: %d (%s), останется: %d";
constexpr const char* kPrunedFileText = "удалён %s";
constexpr const char* kWouldPruneFileText = "будет удалён %s";
constexpr const char* kUnknownAgeText = "%s: возраст %s неизвестен, архив оставлен";
constexpr std::int64_t kDaySeconds = 86400;

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What one history says: the archives its newest lists name, and for each
// archive only older lists name, when it stopped being needed.
struct references {
  std::set<std::string> keep;
  std::map<std::string, std::int64_t> retiredAt;
  // An index named above could not be read here, so which chunks it needs
  // is unknown: no chunk goes.
  bool chunksUnknown = false;
};

// The objects a row needs: its archive and its chunk index.
void addRow(const Entry& e, std::set<std::string>& keep) {
  if (!e.Archive.empty())
    keep.insert(e.Archive);
  if (!e.ChunkIndex.empty())
    keep.insert(e.ChunkIndex);
}

// The chunks of the indexes in the output folder, read once per prune.
class indexChunks {
 public:
  explicit indexChunks(std::filesystem::path output) : output_(std::move(output)) {}
  const std::vector<std::string>* Of(const std::string& index) {
    auto [it, added] = read_.try_emplace(index);
    if (added) {
      auto text = ReadFileBytes(output_ / PathFromText(index),
                                static_cast<std::int64_t>(kMaxChunkIndexBytes));
      auto parsed = text ? ParseChunkIndex(*text) : Result<ChunkIndex>(Fail(text.error()));
      if (parsed) {
        std::vector<std::string> names;
        for (const auto& c : parsed->chunks)
          names.push_back(ChunkObjectName(c.sha256));
        it->second = std::move(names);
      }
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::filesystem::path output_;
  std::map<std::string, std::optional<std::vector<std::string>>> read_;
};

// An index keeps its chunks: what keeps an index keeps each chunk it
// lists, and an index no longer needed since a time frees them no sooner.
void addIndexedChunks(indexChunks& indexes, references& refs) {
  // The chunks of `name` when it is an index; an index whose copy cannot be
  // read makes every chunk unknown.
  auto chunksOf = [&](const std::string& name) -> const std::vector<std::string>* {
    if (!isChunkStoreObject(name) || !name.starts_with(kIndexesFolder))
      return nullptr;
    auto chunks = indexes.Of(name);
    if (!chunks)
      refs.chunksUnknown = true;
    return chunks;
  };
  std::set<std::string> kept;
  for (const auto& name : refs.keep) {
    if (auto chunks = chunksOf(name))
      kept.insert(chunks->begin(), chunks->end());
  }
  refs.keep.insert(kept.begin(), kept.end());
  std::map<std::string, std::int64_t> retired;
  for (const auto& [name, at] : refs.retiredAt) {
    if (auto chunks = chunksOf(name)) {
      for (const auto& c : *chunks)
        retired[c] = std::max(retired[c], at);
    }
  }
  for (const auto& [c, at] : retired) {
    auto& r = refs.retiredAt[c];
    r = std::max(r, at);
  }
}

Status addHistory(const publishHistory& history, std::size_t keepLists, references& refs) {
  const auto& lists = history.lists();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto entries = history.Entries(lists[i]);
    if (!entries) {
      // A missing copy of an old list only makes pruning keep more; the
      // copy of a list it must keep is needed.
      if (i < keepLists)
        return Fail(entries.error());
      continue;
    }
    for (const auto& e : *entries) {
      if (i < keepLists) {
        addRow(e, refs.keep);
        continue;
      }
      // List i stopped being current when list i-1 was published.
      std::set<std::string> named;
      addRow(e, named);
      for (const auto& n : named) {
        auto& at = refs.retiredAt[n];
        at = std::max(at, lists[i - 1].time);
      }
    }
  }
  return {};
}

// Lists every file below `root` on a target, with paths relative to it.
Status listTree(remoteFS& fs,
                const std::string& root,
                const std::string& rel,
                std::vector<std::pair<std::string, RemoteEntry>>& out,
                const CancelToken& token) {
  if (auto s = token.Check(); !s)
    return s;
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  auto entries = fs.ListDir(dir);
  if (!entries) {
    if (entries.error().Is(Errc::kNotFound))
      return {};
    return Fail(entries.error());
  }
  for (auto& e : *entries) {
    std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.directory) {
      if (auto s = listTree(fs, root, path, out, token); !s)
        return s;
    } else {
      out.emplace_back(std::move(path), std::move(e));
    }
  }
  return {};
}

// Lists every file below the output folder that pruning may look at: the
// record, staging folders and the lock are not archives.
Status listLocal(const std::filesystem::path& dir,
                 const std::string& rel,
                 std::vector<std::pair<std::string, FileStat>>& out) {
  auto names = FolderNames(dir);
  if (!names)
    return Fail(names.error());
  for (const auto& wide : *names) {
    std::string name = Narrow(wide);
    if (rel.empty() && (name == kPublishRecordFolder || name.starts_with(".pack-stage-")))
      continue;
    auto path = dir / wide;
    auto st = StatNoFollow(path);
    if (!st)
      continue;
    if (st->attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      continue;
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    if (st->attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (auto s = listLocal(path, childRel, out); !s)
        return s;
    } else {
      out.emplace_back(std::move(childRel), *st);
    }
  }
  return {};
}

// Decides about one candidate: removed when nothing keeps it and it has not
// been needed for the grace period (by its own time, and by the time the
// lists that named it were replaced).
bool expired(const references& refs,
             const std::string& name,
             std::int64_t modified,
             std::int64_t now,
             std::int64_t grace,
             bool& unknownAge) {
  unknownAge = false;
  if (refs.keep.contains(name))
    return false;
  if (refs.chunksUnknown && isChunkStoreObject(name) && name.starts_with(kChunksFolder))
    return false;
  std::int64_t since = modified;
  if (auto r = refs.retiredAt.find(name); r != refs.retiredAt.end())
    since = std::max(since, r->second);
  if (since <= 0) {
    unknownAge = true;
    return false;
  }
  return now - since >= grace;
}

void logPlace(Reporter& reporter, const PrunedPlace& place, bool dryRun) {
  std::int64_t bytes = 0;
  for (const auto& f : place.removed) {
    bytes += std::max<std::int64_t>(0, f.size);
    reporter.LogDetail(Format(dryRun ? kWouldPruneFileText : kPrunedFileText, f.path));
  }
  reporter.Log(Format(dryRun ? kWouldPruneText : kPrunedText, place.name,
                      static_cast<std::int64_t>(place.removed.size()), byteCount(bytes),
                      place.kept));
}

}  // namespace

bool prunableName(std::string_view name) {
  if (isUploadTemporary(name))
    return std::string_view(name).find(kArchiveSuffix) != std::string_view::npos;
  if (std::string original = replacedOriginal(name); !original.empty())
    return original.ends_with(kArchiveSuffix);
  return name.ends_with(kArchiveSuffix);
}

bool prunablePath(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (prunableName(leaf))
    return true;
  // A chunk store object, or what an interrupted upload of one left.
  std::string object(rel);
  if (isUploadTemporary(leaf)) {
    object.resize(object.rfind(kUploadInfix));
  } else if (std::string original = replacedOriginal(leaf); !original.empty()) {
    object = std::string(rel.substr(0, slash + 1)) + original;
  }
  return isChunkStoreObject(object);
}

Result<PruneReport> Prune(const CancelToken& token,
                          const Settings& settings,
                          Reporter& reporter,
                          const PruneOptions& options) {
  std::vector<int> numbers;
  if (options.targets.only > 0 || !settings.Packer.Targets.empty()) {
    auto chosen = ChooseTargets(settings, options.targets);
    if (!chosen && (options.targets.only > 0 || !options.local))
      return Fail(chosen.error());
    if (chosen)
      numbers = std::move(*chosen);
  }
  const std::filesystem::path output =
      PathFromText(settings.Resolve(settings.Packer.OutputDirectory));
  auto lock = LockOutputFolder(settings);
  if (!lock)
    return Fail(lock.error());

  const std::int64_t now = unixNow();
  const std::int64_t grace = settings.Packer.PruneGraceDays * kDaySeconds;
  const auto keepLists =
      static_cast<std::size_t>(std::max<std::int64_t>(1, settings.Packer.PruneKeepLists));

  // Nothing the current list names ever goes.
  references current;
  const auto manifest = PathFromText(settings.Resolve(settings.Packer.ManifestPath));
  if (auto entries = LoadManifest(manifest); entries) {
    for (const auto& e : *entries)
      addRow(e, current.keep);
  } else if (!entries.error().Is(Errc::kNotFound)) {
    return Failf(kBrokenListText, entries.error());
  }

  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kPreparing;
    p.Done = p.Total = 0;
  });
  PruneReport report;
  std::vector<publishHistory> histories;
  indexChunks indexes(output);
  for (int n : numbers) {
    if (auto s = token.Check(); !s)
      return Fail(s.error());
    const Target& target = settings.Packer.Targets[static_cast<std::size_t>(n - 1)];
    const std::string name = targetDisplayName(settings, n);
    auto history = publishHistory::Load(output, target);
    if (!history)
      return Fail(Errorf("%s: %w", name, history.error()));
    references refs = current;
    if (auto s = addHistory(*history, keepLists, refs); !s)
      return Fail(Errorf("%s: %w", name, s.error()));
    addIndexedChunks(indexes, refs);

    auto fs = connectTarget(token, settings, n);
    if (!fs)
      return Fail(Errorf("%s: %w", name, fs.error()));
    PrunedPlace place{name, {}, 0};
    Status pruned;
    {
      abortWatch watch(token, **fs);
      const std::string root = cleanRemotePath(target.RemoteDirectory);
      const std::string list = cleanRemotePath(target.RemoteManifest);
      std::vector<std::pair<std::string, RemoteEntry>> files;
      pruned = listTree(**fs, root, "", files, token);
      for (std::size_t i = 0; pruned && i < files.size(); ++i) {
        const auto& [rel, e] = files[i];
        if (!prunablePath(rel) || cleanRemotePath(root + "/" + rel) == list)
          continue;
        bool unknown = false;
        if (!expired(refs, rel, e.modified, now, grace, unknown)) {
          if (unknown)
            reporter.LogDetail(Format(kUnknownAgeText, name, rel));
          ++place.kept;
          continue;
        }
        if (!options.dryRun) {
          if (auto s = (*fs)->Remove(root + "/" + rel); !s && !s.error().Is(Errc::kNotFound)) {
            pruned = s;
            break;
          }
        }
        place.removed.push_back({rel, e.size});
      }
    }
    (*fs)->Close();
    if (!pruned) {
      if (auto err = token.Err())
        return Fail(*err);
      return Fail(Errorf("%s: %w", name, pruned.error()));
    }
    logPlace(reporter, place, options.dryRun);
    report.places.push_back(std::move(place));
    histories.push_back(std::move(*history));
  }

  if (options.local) {
    // The output folder keeps what any target's recent lists name.
    references refs = current;
    for (const auto& t : settings.Packer.Targets) {
      auto history = publishHistory::Load(output, t);
      if (!history)
        return Fail(history.error());
      if (auto s = addHistory(*history, keepLists, refs); !s)
        return Fail(s.error());
    }
    addIndexedChunks(indexes, refs);
    std::vector<std::pair<std::string, FileStat>> files;
    if (auto s = listLocal(output, "", files); !s)
      return Fail(s.error());
    PrunedPlace place{kOutputPlaceText, {}, 0};
    for (const auto& [rel, st] : files) {
      if (auto s = token.Check(); !s)
        return Fail(s.error());
      auto full = output / PathFromText(rel);
      if (LowerPath(PathText(full.lexically_normal())) ==
              LowerPath(PathText(manifest.lexically_normal())) ||
          !prunablePath(rel)) {
        continue;
      }
      bool unknown = false;
      if (!expired(refs, rel, st.modified_ns / 1'000'000'000, now, grace, unknown)) {
        ++place.kept;
        continue;
      }
      if (!options.dryRun) {
        if (auto s = RemoveFile(full); !s)
          return Fail(s.error());
      }
      place.removed.push_back({rel, st.size});
    }
    logPlace(reporter, place, options.dryRun);
    report.places.push_back(std::move(place));
  }

  if (!options.dryRun) {
    // A history keeps the lists that still protect archives: the newest
    // ones, and older ones replaced within the grace period.
    for (auto& h : histories) {
      std::size_t keep = std::min(keepLists, h.lists().size());
      while (keep < h.lists().size() && now - h.lists()[keep - 1].time < grace)
        ++keep;
      if (auto s = h.Keep(keep); !s)
        return Fail(s.error());
    }
    if (auto s = dropUnusedLists(output); !s)
      return Fail(s.error());
  }
  return report;
}

}  // namespace kestrune
