// The check cache "check-state.json": what a previous run found up to date,
// so that a quick check can skip hashing files whose size and time are
// unchanged since then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/path_case.h"
#include "core/platform/files.h"
#include "core/update/manifest.h"

namespace kestrune {

inline constexpr const char* kCheckCacheName = "check-state.json";

struct checkedFile {
  std::int64_t Size = 0;
  std::int64_t Modified = 0;  // nanoseconds since 1970-01-01 UTC
  std::string Hash;
  std::string SHA256;
};

class checkCache {
 public:
  explicit checkCache(std::string root = {}) : Root(std::move(root)) {}
  checkCache(const checkCache&) = delete;
  checkCache& operator=(const checkCache&) = delete;
  checkCache(checkCache&& o) noexcept : Root(std::move(o.Root)), Files(std::move(o.Files)) {}

  // Whether the file at `path` (described by `st`) is still what was
  // verified against `entry`.
  bool matches(const FileStat& st, const Entry& entry) const;
  bool matches(const std::filesystem::path& path, const Entry& entry) const;
  // Adds or replaces the record of `entry` with the file's current state.
  void record(const FileStat& st, const Entry& entry);
  void record(const std::filesystem::path& path, const Entry& entry);
  // Gives every entry of `entries` (which must outlive the slots) a record
  // slot of its own, so that the workers of a run record without allocating:
  // thousands of small records made one by one between the downloads' large
  // buffers left the heap full of holes. Keeps existing slots for the same
  // list.
  void reserve(const std::vector<Entry>& entries);
  // Records entry `index` of the reserved list; workers may record different
  // entries at the same time.
  void record(std::size_t index, const FileStat& st);
  // Moves the records made in slots into Files.
  void collect();
  // Writes check-state.json, with the records still in slots, into
  // `cacheFolder` atomically.
  Status save(const std::filesystem::path& cacheFolder);

  std::string Root;
  std::map<std::string, checkedFile> Files;  // by lower-cased relative path

 private:
  struct slot {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    bool recorded = false;
  };
  mutable std::mutex mu_;
  const std::vector<Entry>* slotEntries_ = nullptr;
  std::vector<slot> slots_;
};

// The previous cache of `clientFolder`; any problem gives an empty cache.
checkCache loadCheckCache(const std::filesystem::path& file, const std::string& clientFolder);

}  // namespace kestrune
