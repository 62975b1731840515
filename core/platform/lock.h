// An exclusive, non-waiting lock on a lock file: one operation per folder,
// across threads and processes alike (the byte lock belongs to the handle).
#pragma once

#include <filesystem>

#include "core/base/error.h"
#include "core/platform/files.h"

namespace kestrune {

inline constexpr const char* kUpdateLockName = ".launcher-update.lock";
inline constexpr const char* kPackLockName = ".pack.lock";

// Holds the lock until Release() or destruction. The lock file stays.
class [[nodiscard]] FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(File f) : file_(std::move(f)) {}
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&& o) noexcept {
    if (this != &o) {
      Release();
      file_ = std::move(o.file_);
    }
    return *this;
  }
  ~FolderLock() { Release(); }
  void Release();
  bool held() const { return file_.valid(); }

 private:
  File file_;
};

// Fails with "папка занята другой операцией: %s" (Errc::kLockBusy) when
// another handle holds the lock; an error in opening is returned unchanged.
Result<FolderLock> acquireLock(const std::filesystem::path& path);

}  // namespace kestrune
