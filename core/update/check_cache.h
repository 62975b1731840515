// The check cache "check-state.json": what a previous run found up to date,
// so that a quick check can skip hashing files whose size and time are
// unchanged since then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "core/base/error.h"
#include "core/platform/files.h"
#include "core/platform/path_case.h"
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
  // Writes check-state.json into `cacheFolder` atomically.
  Status save(const std::filesystem::path& cacheFolder) const;

  std::string Root;
  std::map<std::string, checkedFile> Files;  // by lower-cased relative path

 private:
  mutable std::mutex mu_;
};

// The previous cache of `clientFolder`; any problem gives an empty cache.
checkCache loadCheckCache(const std::filesystem::path& file, const std::string& clientFolder);

}  // namespace kestrune
