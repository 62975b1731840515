// The few file services core needs from Windows, behind RAII handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace kestrune {

// A UTF-16 path for Win32 calls; absolute paths get the "\\?\" prefix so
// that long client paths work everywhere.
std::wstring Win32Path(const std::filesystem::path& p);

// A move-only owner of a file HANDLE.
class File {
 public:
  File() = default;
  explicit File(HANDLE h) : h_(h) {}
  File(File&& o) noexcept : h_(o.release()) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset();
  // Closes the handle and reports a failure to close (buffered data lost).
  Status Close();

  // Reads up to the span's size; 0 at the end of the file.
  Result<std::size_t> Read(std::span<std::uint8_t> buf);
  Status Write(std::span<const std::uint8_t> data);
  Status Flush();
  Result<std::int64_t> Size() const;
  Status Seek(std::int64_t offset);
  Status Truncate();  // at the current position

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Opens an existing file for reading; other readers and writers may share it.
Result<File> OpenForRead(const std::filesystem::path& p);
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

// Reads a whole file, refusing more than `limit` bytes.
Result<std::string> ReadFileBytes(const std::filesystem::path& p, std::int64_t limit);

// The program's executable.
std::filesystem::path ExecutablePath();

}  // namespace kestrune
