// The few file services core needs from Windows, behind RAII handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/platform/scoped.h"

namespace kestrune {

// A UTF-16 path for Win32 calls; absolute paths get the "\\?\" prefix so
// that long client paths work everywhere.
std::wstring Win32Path(const std::filesystem::path& p);

// A move-only owner of an open file.
class File {
 public:
  File() = default;
  explicit File(HANDLE h) : h_(h) {}

  bool valid() const { return h_.valid(); }
  HANDLE get() const { return h_.get(); }
  [[nodiscard]] HANDLE release() { return h_.release(); }
  void reset() { h_.reset(); }
  // Closes the handle and reports a failure to close (buffered data lost).
  Status Close();

  // Reads up to the span's size; 0 at the end of the file.
  Result<std::size_t> Read(std::span<std::uint8_t> buf);
  Status Write(std::span<const std::uint8_t> data);
  Status Flush();
  Result<std::int64_t> Size() const;
  Status Seek(std::int64_t offset);
  Status Truncate();  // at the current position
  // Sets the modification time (FILETIME ticks) and the access time to now.
  // Set on the open handle after the last write, the time is part of what a
  // flush makes durable and needs no second open.
  Status SetTimes(std::uint64_t modifiedTicks);

 private:
  ScopedFileHandle h_;
};

// Opens an existing file for reading; other readers and writers may share it.
Result<File> OpenForRead(const std::filesystem::path& p);
// As OpenForRead, but nobody may rename, replace or delete the file while it
// is open: what is read is the file the path names until the handle closes.
Result<File> OpenForReadPinned(const std::filesystem::path& p);
// Creates a new file for writing; fails when it exists.
Result<File> CreateNewFile(const std::filesystem::path& p);
// Opens a file for reading and writing, creating it when missing.
Result<File> OpenOrCreate(const std::filesystem::path& p);

// Creates a folder and its missing parents.
Status CreateDirectories(const std::filesystem::path& p);

// Deletes a file; a missing file is no error.
Status RemoveFile(const std::filesystem::path& p);

// The attributes of a path without following links, or kNotFound.
Result<DWORD> AttributesNoFollow(const std::filesystem::path& p);

// What the update engine needs to know of a file, following links.
struct FileStat {
  DWORD attributes = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // nanoseconds since 1970-01-01 UTC
  std::uint64_t index = 0;       // set only by StatOpen
  bool regular() const {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  }
};
// Errc::kNotFound when the path does not exist. Leaves volume and index 0:
// they cost a volume query per call under Wine; FileIndex() gives the index.
Result<FileStat> StatFollow(const std::filesystem::path& p);

// Attributes, size and time of a path without following a link, in one
// query: for a link, the link itself is described. Errc::kNotFound when the
// path does not exist.
Result<FileStat> StatNoFollow(const std::filesystem::path& p);

// Attributes, size, time and index of an open file, from its handle.
Result<FileStat> StatOpen(const File& f);

// The index that identifies an open file on its volume.
Result<std::uint64_t> FileIndex(const File& f);
// The index of the file a path names now, following links.
Result<std::uint64_t> FileIndexOf(const std::filesystem::path& p);

// FILETIME ticks (100 ns since 1601) to nanoseconds since 1970.
std::int64_t FiletimeToUnixNanos(std::uint64_t filetime);

// Sets a file's modification time, in FILETIME ticks, and its access time
// to now.
Status SetModificationTime(const std::filesystem::path& p, std::uint64_t filetime);

// Removes `p` with everything below it without ever following a link: a
// symbolic link or junction met on the way (or at `p` itself) is removed as
// a link and what it points to is left alone. A missing `p` is success.
Status RemoveTreeNoFollow(const std::filesystem::path& p);

// The names of the entries of a folder ("." and ".." left out); a missing
// folder has none.
Result<std::vector<std::wstring>> FolderNames(const std::filesystem::path& dir);

// Reads a whole file, refusing more than `limit` bytes.
Result<std::string> ReadFileBytes(const std::filesystem::path& p, std::int64_t limit);

// The absolute, lexically normal form of a path, against the current folder
// when it is relative. An empty path (a missing argument) is an error, never
// the current folder.
Result<std::filesystem::path> AbsolutePath(const std::filesystem::path& p);

// The program's executable.
std::filesystem::path ExecutablePath();

// The user's local application data folder (%LocalAppData%), where the
// program keeps its per-user caches.
Result<std::filesystem::path> LocalAppDataFolder();

}  // namespace kestrune
