/*
 * Writes files by filling a randomly named temporary file in the destination's folder and then
 * moving it onto the destination with MoveFileExW, so the destination name appears only after the
 * data is written and flushed. RandomSuffix names the temporaries, CreateTempFile retries on name
 * clashes, and atomicWrite ties them together with a commit step chosen by the caller, such as
 * AtomicReplace or AtomicCreate.
 */
#include "core/platform/atomic_file.h"

#include <windows.h>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/scoped.h"

namespace kestrune {

Status moveFile(const std::filesystem::path& from,
                const std::filesystem::path& to,
                std::uint32_t flags) {
  const auto& a = from.native();
  const auto& b = to.native();
  // Win32 paths end at the first NUL, so such a path would name a different file; it is refused
  // instead.
  if (a.find(L'\0') != std::wstring::npos || b.find(L'\0') != std::wstring::npos) {
    return Failf("rename %s: недопустимый символ NUL в пути", PathText(from));
  }
  if (!MoveFileExW(Win32Path(from).c_str(), Win32Path(to).c_str(), flags)) {
    return Fail(LastSystemError(Format("rename %s %s", PathText(from), PathText(to))));
  }
  return {};
}

Status AtomicReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has been flushed to disk.
  return moveFile(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

Status AtomicCreate(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING, the move fails when `to` already exists.
  return moveFile(from, to, MOVEFILE_WRITE_THROUGH);
}

std::string RandomSuffix() {
  std::uint8_t bytes[8];
  if (!RandomBytes(bytes)) {
    // The random source does not fail on a working system; the counter
    // keeps names unique within the process even then.
    static std::uint64_t counter = GetTickCount64();
    auto v = ++counter ^ GetCurrentProcessId();
    for (int i = 0; i < 8; ++i)
      bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Eight bytes give a 16-character lowercase hex suffix.
  return HexLower(bytes);
}

Result<File> CreateTempFile(const std::filesystem::path& dir,
                            std::string_view prefix,
                            std::filesystem::path& path) {
  // A clash of random names is practically impossible; a few tries make it
  // harmless anyway.
  Result<File> file = Fail(Error("create temporary file"));
  // After 16 clashes the last kExists error is returned.
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = dir / PathFromText(std::string(prefix) + RandomSuffix());
    file = CreateNewFile(path);
    if (file)
      return file;
    if (!file.error().Is(Errc::kExists)) {
      // The random name means nothing to the user; the folder is what a
      // read-only or missing folder error is about.
      return Fail(
          SystemError(Format("create a file in %s", PathText(dir)), file.error().system_code()));
    }
  }
  return file;
}

Status atomicWrite(const std::filesystem::path& dest,
                   std::string_view bytes,
                   int mode,
                   CommitFn commit) {
  auto dir = dest.parent_path();
  if (!dir.empty()) {
    if (auto ok = CreateDirectories(dir); !ok)
      return ok;
  }
  std::filesystem::path temp;
  auto file = CreateTempFile(dir, ".write-", temp);
  if (!file)
    return Fail(file.error());
  // The guard tries to remove the temp file on every return and ignores the result; after a
  // successful commit the temp name no longer exists.
  ScopeGuard removeTemp([&] { (void)RemoveFile(temp); });

  Status status = file->Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (status)
    status = file->Flush();
  // The file is closed even after a failed write, and a write or flush error is reported ahead of
  // a close error.
  Status closed = file->Close();
  if (!status)
    return status;
  if (!closed)
    return closed;
  // Bit 0200 is the owner's write permission; without it the file is marked read-only before it
  // takes the destination's name.
  if ((mode & 0200) == 0) {
    SetFileAttributesW(Win32Path(temp).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  return commit(temp, dest);
}

}  // namespace kestrune
