/*
 * Takes and releases an exclusive lock on byte 0 of a lock file; acquireLock opens or creates the
 * file and fails at once, without waiting, when another handle holds it.
 */
#include "core/platform/lock.h"

#include "core/base/format.h"
#include "core/base/utf.h"

namespace kestrune {

void FolderLock::Release() {
  if (!file_.valid())
    return;
  OVERLAPPED ov{};
  // Unlocks the same one-byte range acquireLock locked, then closes the handle.
  UnlockFileEx(file_.get(), 0, 1, 0, &ov);
  file_.reset();
}

Result<FolderLock> acquireLock(const std::filesystem::path& path) {
  auto f = OpenOrCreate(path);
  if (!f)
    return Fail(f.error());
  OVERLAPPED ov{};
  if (!LockFileEx(f->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    return Fail(
        Error(Format("папка занята другой операцией: %s", PathText(path)), Errc::kLockBusy));
  }
  return FolderLock(std::move(*f));
}

}  // namespace kestrune
