/*
 * Remembers, per listed file, the size, modification time and hashes it had when its content last
 * checked out. A later check can then skip hashing a file whose stat and list hashes still agree.
 * Records are keyed by the lowercased path and tied to one client folder, whose value is stored as
 * "root". Workers can record by list index into preallocated slots without taking the mutex.
 * collect, which reserve and save also call, moves those slots into Files under the lock, so
 * reserve must come before record(index) and save after the work.
 */
#include "core/update/check_cache.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/safe_paths.h"

namespace kestrune {

namespace {

// A cache file this large or larger is ignored rather than read.
constexpr std::int64_t kMaxCacheBytes = 67108864;

}  // namespace

bool checkCache::matches(const FileStat& st, const Entry& entry) const {
  auto it = Files.find(LowerPath(entry.Path));
  if (it == Files.end())
    return false;
  const checkedFile& rec = it->second;
  // A record made for other list hashes is stale even when the file itself is unchanged.
  if (rec.Hash != entry.Hash || rec.SHA256 != entry.SHA256)
    return false;
  if (!st.regular())
    return false;
  // The size must equal both the list's and the recorded one, and the modification time must match
  // to the nanosecond.
  return st.size == entry.Size && st.size == rec.Size && st.modified_ns == rec.Modified;
}

bool checkCache::matches(const std::filesystem::path& path, const Entry& entry) const {
  auto st = StatFollow(path);
  return st && matches(*st, entry);
}

void checkCache::record(const FileStat& st, const Entry& entry) {
  std::lock_guard lock(mu_);
  Files[LowerPath(entry.Path)] = {st.size, st.modified_ns, entry.Hash, entry.SHA256};
}

void checkCache::record(const std::filesystem::path& path, const Entry& entry) {
  auto st = StatFollow(path);
  if (st)
    record(*st, entry);
}

void checkCache::reserve(const std::vector<Entry>& entries) {
  // The same list object with the same length keeps the slots already filled.
  if (slotEntries_ == &entries && slots_.size() == entries.size())
    return;
  // Slots are flushed before being repointed, so their records never get attached to entries of a
  // different list.
  collect();
  slotEntries_ = &entries;
  slots_.assign(entries.size(), slot{});
}

void checkCache::record(std::size_t index, const FileStat& st) {
  // Takes no lock; each index owns its own slot.
  if (index >= slots_.size())
    return;  // not an entry of the reserved list
  slot& s = slots_[index];
  s.size = st.size;
  s.modified = st.modified_ns;
  s.recorded = true;
}

void checkCache::collect() {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].recorded)
      continue;
    const Entry& e = (*slotEntries_)[i];
    Files[LowerPath(e.Path)] = {slots_[i].size, slots_[i].modified, e.Hash, e.SHA256};
    // Cleared so that a later collect does not write it again.
    slots_[i].recorded = false;
  }
}

Status checkCache::save(const std::filesystem::path& cacheFolder) {
  collect();
  // The target path is checked before any folder is created.
  auto dest = SecureJoin(cacheFolder, kCheckCacheName);
  if (!dest)
    return Fail(dest.error());
  if (auto ok = CreateDirectories(cacheFolder); !ok)
    return ok;
  std::string text;
  {
    std::lock_guard lock(mu_);
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [path, rec] : Files) {
      files[path] = {{"size", rec.Size},
                     {"modified", rec.Modified},
                     {"hash", rec.Hash},
                     {"sha256", rec.SHA256}};
    }
    nlohmann::json doc = {{"root", Root}, {"files", std::move(files)}};
    // Paths come from the list and are valid UTF-8; replace rather than throw
    // should one ever not be.
    text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return atomicWrite(*dest, text, kModePrivate, AtomicReplace);
}

checkCache loadCheckCache(const std::filesystem::path& file, const std::string& clientFolder) {
  checkCache fallback(clientFolder);
  auto st = StatFollow(file);
  // A missing or oversized file gives an empty cache for this client folder.
  if (!st || st->size >= kMaxCacheBytes)
    return fallback;
  auto bytes = ReadFileBytes(file, kMaxCacheBytes - 1);
  if (!bytes)
    return fallback;
  nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    return fallback;
  auto root = doc.find("root");
  auto files = doc.find("files");
  // A cache written for another client folder is dropped whole.
  if (root == doc.end() || !root->is_string() || root->get<std::string>() != clientFolder ||
      files == doc.end() || !files->is_object()) {
    return fallback;
  }
  checkCache cache(clientFolder);
  for (auto it = files->begin(); it != files->end(); ++it) {
    const auto& v = it.value();
    // One malformed record discards the entire file, not just that record.
    if (!v.is_object())
      return fallback;
    checkedFile rec;
    // A missing or wrongly typed field leaves rec's value as it was; the record then simply fails
    // to match later.
    auto num = [&](const char* key, std::int64_t& out) {
      auto f = v.find(key);
      if (f != v.end() && f->is_number_integer())
        out = f->get<std::int64_t>();
    };
    auto str = [&](const char* key, std::string& out) {
      auto f = v.find(key);
      if (f != v.end() && f->is_string())
        out = f->get<std::string>();
    };
    num("size", rec.Size);
    num("modified", rec.Modified);
    str("hash", rec.Hash);
    str("sha256", rec.SHA256);
    cache.Files.emplace(it.key(), std::move(rec));
  }
  return cache;
}

}  // namespace kestrune
