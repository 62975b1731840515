// What the administrator's machine remembers about publishing, in the
// output folder's ".published" folder: per target, the lists published
// there (newest first, with the time each was published) and the upload
// temporaries that may still be on the server; and one copy of every list
// those records name. Pruning reads it to know which archives the last
// lists name and since when an archive is no longer named; a publish in
// the path layout reads it to know which archives the target already holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/files.h"
#include "core/settings/settings.h"
#include "core/update/manifest.h"

namespace kestrune {

inline constexpr const char* kPublishRecordFolder = ".published";

// The record folder of a target: named by a digest of where the target
// keeps its archives (protocol, host, port and folder), so renaming a
// target or changing its user keeps its record.
std::filesystem::path targetRecordFolder(const std::filesystem::path& output, const Target& target);

// One list published to a target.
struct publishedList {
  std::int64_t time = 0;  // Unix seconds
  std::string sha256;     // of the list's bytes; the copy is lists/<sha256>.csv
};

// The lists published to one target, newest first.
class publishHistory {
 public:
  // Reads the target's history; a target never published has an empty one.
  static Result<publishHistory> Load(const std::filesystem::path& output, const Target& target);

  const std::vector<publishedList>& lists() const { return lists_; }
  // Records a list just published (its bytes are kept as its copy).
  Status Add(std::string_view bytes, std::int64_t time);
  // Keeps only the lists at the given positions (the newest first).
  Status Keep(std::size_t count);

  // The entries of a published list, from its copy.
  Result<std::vector<Entry>> Entries(const publishedList& list) const;

 private:
  std::filesystem::path output_;
  std::filesystem::path folder_;
  std::vector<publishedList> lists_;
};

// The temporaries a target may hold from uploads that did not end:
// appended to as uploads start and end, so a killed publish leaves the
// names behind for the next one to remove.
class temporaryJournal {
 public:
  explicit temporaryJournal(std::filesystem::path file) : file_(std::move(file)) {}
  // The names recorded as present and not recorded as gone.
  Result<std::vector<std::string>> Pending() const;
  // Records one temporary (thread-safe); a failure to record is remembered
  // and reported by Status().
  void Record(std::string_view temp, bool present);
  // Starts the record afresh with just `pending`.
  Status Reset(const std::vector<std::string>& pending);
  Status status() const;

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  File out_;
  std::optional<Error> failed_;
};
std::filesystem::path temporaryJournalFile(const std::filesystem::path& output,
                                           const Target& target);

// Every list copy that some target's history still names.
Result<std::set<std::string>> listsInUse(const std::filesystem::path& output);
// Deletes list copies that no history names any more.
Status dropUnusedLists(const std::filesystem::path& output);

}  // namespace kestrune
