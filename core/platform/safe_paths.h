// Checks for paths that come from outside (file lists, archives, settings):
// nothing may leave its folder, hit a reserved Windows name or pass a link.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.h"
#include "core/platform/files.h"
#include "core/platform/relative_path.h"

namespace kestrune {

// Whether `target` is `base` itself or lies below it (lexically).
bool Inside(const std::filesystem::path& base, const std::filesystem::path& target);

// The volume root of an absolute path, spelled as in the path: "C:\" for a
// drive, "\\server\share\" for a network share (a share is the root of its
// own volume: nothing above it is a folder one can ask about), and the same
// behind the "\\?\" and "\\.\" prefixes ("\\?\C:\", "\\?\UNC\server\share\",
// "\\?\Volume{...}\"). A path that is all root (an incomplete share name)
// is its own root; a relative path has none (empty).
std::wstring_view VolumeRoot(std::wstring_view path);

// The elements the link check of a joined path looks at, from the path
// itself upwards: every element below its volume root, or with `stop` only
// up to and including `stop`. The volume root is never among them.
std::vector<std::filesystem::path> linkWalk(const std::filesystem::path& joined,
                                            const std::filesystem::path* stop = nullptr);

// Joins a validated relative path under the absolute form of `root` and
// refuses the result when any existing component on the way, up to the
// volume root, is a symbolic link, junction or other reparse point.
Result<std::filesystem::path> SecureJoin(const std::filesystem::path& root, std::string_view rel);

// SecureJoin that checks the elements from the result up to `root` itself but
// not the folders above it: for the many writes of one run below a root whose
// own path was checked with SecureJoin when the run began.
Result<std::filesystem::path> SecureJoinBelow(const std::filesystem::path& root,
                                              std::string_view rel);

// A path joined by SafeJoiner, with what one query found at its last element.
struct JoinedPath {
  std::filesystem::path path;
  // The last element's attributes, size and time (it is no link), or nothing
  // when it does not exist.
  std::optional<FileStat> stat;
};

// SecureJoin for the many read-only checks of one run below one root: each
// folder on the way is checked for links once per joiner, and the last
// element is checked every time, with the same query that describes it. A
// folder that did not exist when it was first seen is checked again later.
// The last step before a write (the rename into place) goes through
// SecureJoinBelow, which checks every folder every time.
class SafeJoiner {
 public:
  // The folders one pass over many paths found missing. A pass that writes
  // nothing (the look at every listed file before an update) may take a
  // path below one of them as missing without a query: a fresh client folder
  // has thousands of files below a few missing folders, and each look at a
  // missing name costs Wine a walk of the path and a scan of a folder.
  struct MissingFolders {
    std::unordered_set<std::wstring> folded;
  };

  explicit SafeJoiner(std::filesystem::path root) : root_(std::move(root)) {}
  SafeJoiner(const SafeJoiner&) = delete;
  SafeJoiner& operator=(const SafeJoiner&) = delete;

  Result<JoinedPath> Join(std::string_view rel, MissingFolders* pass = nullptr);
  // Join for a path about to be written: the folders are checked, the last
  // element is not looked at (its `stat` stays empty).
  Result<JoinedPath> JoinForWrite(std::string_view rel);

 private:
  Result<JoinedPath> join(std::string_view rel, bool describe, MissingFolders* pass);
  bool known(const std::wstring& folder);
  // The absolute, normal form of the root, without a trailing separator.
  const std::wstring& base(std::error_code& ec);

  std::filesystem::path root_;
  std::once_flag baseOnce_;
  std::wstring base_;
  std::error_code baseError_;
  std::mutex mu_;
  std::unordered_set<std::wstring> checked_;  // folders without links, case-folded
};

}  // namespace kestrune
