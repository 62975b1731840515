// Checks for paths that come from outside (file lists, archives, settings):
// nothing may leave its folder, hit a reserved Windows name or pass a link.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/error.h"

namespace kestrune {

// Validates a relative path and returns it with "/" separators. Errors carry
// Errc::kUnsafePath.
Result<std::string> SafeRelative(std::string_view path);

// Whether `target` is `base` itself or lies below it (lexically).
bool Inside(const std::filesystem::path& base, const std::filesystem::path& target);

// Joins a validated relative path under the absolute form of `root` and
// refuses the result when any existing component on the way, up to the
// volume root, is a symbolic link, junction or other reparse point.
Result<std::filesystem::path> SecureJoin(const std::filesystem::path& root, std::string_view rel);

// SecureJoin for many paths below one root, as a packing run needs it:
// the root is checked in full once, and every folder below it once, so a
// file costs one attribute query instead of one per folder up to the
// volume root (each of which Wine resolves component by component).
// Safe for concurrent use.
class SecureJoiner {
 public:
  // Checks the root itself, as SecureJoin of "probe" does.
  static Result<std::unique_ptr<SecureJoiner>> Make(const std::filesystem::path& root);
  Result<std::filesystem::path> Join(std::string_view rel);

 private:
  explicit SecureJoiner(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
  std::mutex mu_;
  std::unordered_set<std::wstring> checked_;  // folders known to be no link
};

}  // namespace kestrune
