/*
 * Implements the Windows file services. Win32Path rewrites every path before it reaches a Win32
 * call; File wraps one handle with reads, writes, flushing and metadata; and free functions open
 * files with different sharing, remove trees without following links, describe paths and open
 * handles, and read whole files under a size limit. Failures come back as Status or Result
 * carrying the system error and usually the path, while a missing file counts as success for
 * removals. An open handle is described through two narrow NtQueryInformationFile queries instead
 * of the combined one.
 */
#include "core/platform/files.h"

#include <winternl.h>

#include <algorithm>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/folder_list.h"
#include "core/platform/process.h"

namespace kestrune {

std::wstring Win32Path(const std::filesystem::path& p) {
  std::wstring w = p.native();
  std::replace(w.begin(), w.end(), L'/', L'\\');
  if (w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0)
    return w;
  if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\')
    return L"\\\\?\\" + w;
  if (w.size() >= 2 && w[0] == L'\\' && w[1] == L'\\')
    return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

Status File::Close() {
  if (!valid())
    return {};
  // The handle is released before CloseHandle, so this File no longer owns it even when closing
  // fails, and it is never closed twice.
  HANDLE h = release();
  if (!CloseHandle(h))
    return Fail(LastSystemError("close"));
  return {};
}

Result<std::size_t> File::Read(std::span<std::uint8_t> buf) {
  DWORD got = 0;
  // Each call asks for at most 1 GiB so the count fits a DWORD; a caller wanting more reads again.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!ReadFile(h_.get(), buf.data(), want, &got, nullptr)) {
    DWORD e = GetLastError();
    // End of file and a writer that has closed its end of a pipe both read as 0 bytes, the
    // end-of-data signal.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE)
      return std::size_t{0};
    return Fail(SystemError("read", e));
  }
  return static_cast<std::size_t>(got);
}

Status File::Write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    DWORD put = 0;
    // Partial writes are resumed from where they stopped. A zero-byte write is an error rather
    // than a retry, so the loop cannot spin forever.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(h_.get(), data.data(), want, &put, nullptr))
      return Fail(LastSystemError("write"));
    if (put == 0)
      return Fail(Error("write: no progress"));
    data = data.subspan(put);
  }
  return {};
}

Status File::Flush() {
  if (!FlushFileBuffers(h_.get()))
    return Fail(LastSystemError("flush"));
  return {};
}

Result<std::int64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h_.get(), &size))
    return Fail(LastSystemError("size"));
  return static_cast<std::int64_t>(size.QuadPart);
}

Status File::Seek(std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  // The offset is taken from the start of the file.
  if (!SetFilePointerEx(h_.get(), to, nullptr, FILE_BEGIN))
    return Fail(LastSystemError("seek"));
  return {};
}

Status File::Truncate() {
  if (!SetEndOfFile(h_.get()))
    return Fail(LastSystemError("truncate"));
  return {};
}

namespace {

Result<File> open(const std::filesystem::path& p,
                  DWORD access,
                  DWORD share,
                  DWORD disposition,
                  std::string_view verb) {
  // The verb and the path go into the error text, such as "create <path>: ...".
  HANDLE h = CreateFileW(Win32Path(p).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(LastSystemError(Format("%s %s", verb, PathText(p))));
  }
  return File(h);
}

}  // namespace

Result<File> OpenForRead(const std::filesystem::path& p) {
  // Delete sharing lets others rename or delete the file while it is open.
  return open(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              OPEN_EXISTING, "open");
}

Result<File> OpenForReadPinned(const std::filesystem::path& p) {
  // FILE_SHARE_DELETE is left out, so renaming, replacing or deleting the file fails while this
  // handle is open.
  return open(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, "open");
}

Result<File> CreateNewFile(const std::filesystem::path& p) {
  // CREATE_NEW fails when the file exists. Other openers may read or delete the file, but not
  // write it.
  return open(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
              "create");
}

Result<File> OpenOrCreate(const std::filesystem::path& p) {
  return open(p, GENERIC_READ | GENERIC_WRITE,
              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, "open");
}

Status CreateDirectories(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) {
    // create_directories reports an existing non-folder too; keep its words.
    return Failf("mkdir %s: %s", PathText(p), ec.message());
  }
  return {};
}

Status RemoveFile(const std::filesystem::path& p) {
  if (!DeleteFileW(Win32Path(p).c_str())) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return {};
    return Fail(SystemError(Format("remove %s", PathText(p)), e));
  }
  return {};
}

namespace {

// Removes one entry that is not a folder to descend into: a file, or a link
// of either kind (folder links go with RemoveDirectory, which removes the
// link and not its target).
Status removeEntry(const std::filesystem::path& p, DWORD attributes) {
  std::wstring w = Win32Path(p);
  // DeleteFileW refuses read-only files, so the bit is cleared first; the result of clearing it is
  // not checked.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  BOOL ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str())
                                                    : DeleteFileW(w.c_str());
  if (!ok) {
    DWORD e = GetLastError();
    // An entry that is already gone counts as removed.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return {};
    return Fail(SystemError(Format("remove %s", PathText(p)), e));
  }
  return {};
}

Status removeTree(const std::filesystem::path& p, DWORD attributes) {
  // Files and links of any kind, including folder links and junctions, are removed as single
  // entries, so the walk never descends through a link.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return removeEntry(p, attributes);
  WIN32_FIND_DATAW found{};
  ScopedFindHandle h(FindFirstFileExW(Win32Path(p / L"*").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h) {
    DWORD e = GetLastError();
    // A failed listing that reports "not found" is treated as an empty folder.
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
      return Fail(SystemError(Format("list %s", PathText(p)), e));
  } else {
    Status first;
    do {
      std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..")
        continue;
      // Removal goes on after a failure so that as much as possible is deleted, and only the first
      // error is kept.
      if (auto s = removeTree(p / std::wstring(name), found.dwFileAttributes); !s && first)
        first = s;
    } while (FindNextFileW(h.get(), &found));
    // The search handle is closed before the folder itself is removed, so no open handle on the
    // folder remains.
    h.reset();
    if (!first)
      return first;
  }
  return removeEntry(p, attributes);
}

}  // namespace

Result<std::vector<std::wstring>> FolderNames(const std::filesystem::path& dir) {
  auto listed = ListFolder(dir);
  if (!listed)
    return Fail(listed.error());
  std::vector<std::wstring> names;
  names.reserve(listed->size());
  for (auto& entry : *listed)
    names.push_back(std::move(entry.name));
  return names;
}

Status RemoveTreeNoFollow(const std::filesystem::path& p) {
  // The attributes are read without following a link, so a link at `p` itself is removed as a
  // link.
  DWORD a = GetFileAttributesW(Win32Path(p).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return {};
    return Fail(SystemError(Format("remove %s", PathText(p)), e));
  }
  return removeTree(p, a);
}

Result<DWORD> AttributesNoFollow(const std::filesystem::path& p) {
  // GetFileAttributesW never follows a link: it reports the link itself.
  DWORD a = GetFileAttributesW(Win32Path(p).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    return Fail(LastSystemError(Format("lstat %s", PathText(p))));
  }
  return a;
}

std::int64_t FiletimeToUnixNanos(std::uint64_t filetime) {
  constexpr std::int64_t kEpochDelta = 116444736000000000LL;  // 1601 to 1970 in 100 ns
  // The input is shifted to 1970 and scaled from 100 ns ticks to nanoseconds: 116444736000000000
  // gives 0, and one tick more gives 100. Earlier times give negative values.
  return (static_cast<std::int64_t>(filetime) - kEpochDelta) * 100;
}

namespace {

std::uint64_t ticksOf(const FILETIME& t) {
  // The two 32-bit halves are joined into one 64-bit tick count.
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Opens a path for reading attributes only: this opens even a file that
// another process holds without sharing, and follows links.
Result<File> openAttributes(const std::filesystem::path& p) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file.
  HANDLE h = CreateFileW(Win32Path(p).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Fail(LastSystemError(Format("stat %s", PathText(p))));
  return File(h);
}

// The layout of the reply to the internal-information query: just the file index.
struct fileInternalInformation {
  LARGE_INTEGER IndexNumber;
};
constexpr int kFileInternalInformation = 6;

// Times and attributes, and sizes, of an open file. Two queries rather than
// the combined one: Wine answers these from the open descriptor, but the
// combined one with a round trip to its server for the file's name, which
// costs more than reading a small file.
struct fileBasicInformation {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
};
constexpr int kFileBasicInformation = 4;
// Only EndOfFile is read from this reply, as the file size.
struct fileStandardInformation {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
constexpr int kFileStandardInformation = 5;

Error statusError(const char* what, NTSTATUS status) {
  // The status goes through uint32 first, so a negative NTSTATUS prints as its 32-bit unsigned hex
  // value rather than sign-extended.
  return Error(Format("%s: status %#x", what,
                      static_cast<std::int64_t>(static_cast<std::uint32_t>(status))));
}

}  // namespace

Result<FileStat> StatFollow(const std::filesystem::path& p) {
  // The attribute query is one call; only a link needs a handle, so that
  // what it points to is described rather than the link itself.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Win32Path(p).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(LastSystemError(Format("stat %s", PathText(p))));
  }
  FileStat st;
  // A reparse point is opened through openAttributes, which follows the link, so the size, time
  // and attributes are those of the target.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    auto f = openAttributes(p);
    if (!f)
      return Fail(f.error());
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(f->get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(f->get(), FileStandardInfo, &standard, sizeof standard)) {
      return Fail(LastSystemError(Format("stat %s", PathText(p))));
    }
    st.attributes = basic.FileAttributes;
    st.size = standard.EndOfFile.QuadPart;
    st.modified_ns = FiletimeToUnixNanos(static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart));
    return st;
  }
  st.attributes = data.dwFileAttributes;
  // The 64-bit size is joined from its high and low halves. The index stays 0, as it does for
  // links.
  st.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  st.modified_ns = FiletimeToUnixNanos(ticksOf(data.ftLastWriteTime));
  return st;
}

Result<FileStat> StatNoFollow(const std::filesystem::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // GetFileAttributesExW does not follow links, so a link describes itself.
  if (!GetFileAttributesExW(Win32Path(p).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(LastSystemError(Format("lstat %s", PathText(p))));
  }
  FileStat st;
  st.attributes = data.dwFileAttributes;
  st.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  st.modified_ns = FiletimeToUnixNanos(ticksOf(data.ftLastWriteTime));
  return st;
}

Result<FileStat> StatOpen(const File& f) {
  IO_STATUS_BLOCK io{};
  fileBasicInformation basic{};
  NTSTATUS status =
      NtQueryInformationFile(f.get(), &io, &basic, sizeof basic,
                             static_cast<FILE_INFORMATION_CLASS>(kFileBasicInformation));
  // A negative NTSTATUS means failure; zero and the positive values count as success.
  if (status < 0)
    return Fail(statusError("stat", status));
  fileStandardInformation standard{};
  status = NtQueryInformationFile(f.get(), &io, &standard, sizeof standard,
                                  static_cast<FILE_INFORMATION_CLASS>(kFileStandardInformation));
  if (status < 0)
    return Fail(statusError("stat", status));
  // The index is a third query, which fails the whole stat when it fails.
  auto index = FileIndex(f);
  if (!index)
    return Fail(index.error());
  FileStat st;
  st.attributes = basic.FileAttributes;
  st.size = standard.EndOfFile.QuadPart;
  st.modified_ns = FiletimeToUnixNanos(static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart));
  st.index = *index;
  return st;
}

Result<std::uint64_t> FileIndex(const File& f) {
  // The file index alone, without the volume query that the combined
  // information call makes (costly under Wine).
  IO_STATUS_BLOCK io{};
  fileInternalInformation info{};
  NTSTATUS status =
      NtQueryInformationFile(f.get(), &io, &info, sizeof info,
                             static_cast<FILE_INFORMATION_CLASS>(kFileInternalInformation));
  if (status < 0)
    return Fail(statusError("file index", status));
  return static_cast<std::uint64_t>(info.IndexNumber.QuadPart);
}

Result<std::uint64_t> FileIndexOf(const std::filesystem::path& p) {
  auto f = openAttributes(p);
  if (!f)
    return Fail(f.error());
  return FileIndex(*f);
}

Status File::SetTimes(std::uint64_t ticks) {
  // The 64-bit ticks are split into FILETIME's low and high halves. The creation time is left
  // unchanged (null), and the access time becomes the current system time.
  FILETIME modified{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(h_.get(), nullptr, &now, &modified))
    return Fail(LastSystemError("chtimes"));
  return {};
}

Status SetModificationTime(const std::filesystem::path& p, std::uint64_t ticks) {
  // Only FILE_WRITE_ATTRIBUTES is asked for, with full sharing, so the time can be set while
  // others have the file open. Backup semantics allow a folder too.
  HANDLE h = CreateFileW(Win32Path(p).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Fail(LastSystemError(Format("chtimes %s", PathText(p))));
  // f owns the handle and closes it on every return path.
  File f(h);
  if (auto ok = f.SetTimes(ticks); !ok)
    return Fail(Errorf("%s: %w", PathText(p), ok.error()));
  return {};
}

Result<std::string> ReadFileBytes(const std::filesystem::path& p, std::int64_t limit) {
  auto f = OpenForRead(p);
  if (!f)
    return Fail(f.error());
  auto size = f->Size();
  if (!size)
    return Fail(size.error());
  // A file already larger than `limit` is refused before anything is read.
  if (*size > limit) {
    return Fail(Error(Format("файл %s больше %d байт", PathText(p), limit), Errc::kTooLarge));
  }
  std::string data(static_cast<std::size_t>(*size), '\0');
  std::size_t at = 0;
  while (true) {
    // A full buffer grows by 4096 bytes, because the file may have grown since Size(). For
    // example, a 10-byte file reads 10 bytes, grows to 4106, reads 0 and is trimmed back to 10. An
    // empty file grows at once.
    if (at == data.size())
      data.resize(data.size() + 4096);
    auto n = f->Read({reinterpret_cast<std::uint8_t*>(data.data()) + at, data.size() - at});
    if (!n)
      return Fail(n.error());
    if (*n == 0)
      break;
    at += *n;
    // The limit is checked on the running total, so a file that grows while it is read still
    // cannot exceed it.
    if (static_cast<std::int64_t>(at) > limit) {
      return Fail(Error(Format("файл %s больше %d байт", PathText(p), limit), Errc::kTooLarge));
    }
  }
  data.resize(at);
  return data;
}

Result<std::filesystem::path> AbsolutePath(const std::filesystem::path& p) {
  if (p.empty())
    return Fail(Error("пустой путь"));
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  if (ec)  // the runtime's text is in the system's code page
    return Failf("%s: %s", PathText(p), Narrow(Widen(ec.message())));
  // Lexical normalisation removes "." and ".." without touching the disk, so C:\a\.\b\..\c becomes
  // C:\a\c.
  return abs.lexically_normal();
}

std::filesystem::path ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles
    // (260, 520, ...) until the name fits with room to spare.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<std::filesystem::path> LocalAppDataFolder() {
  std::string folder = EnvironmentValue("LocalAppData");
  // An unset or empty variable is reported as kNotFound.
  if (folder.empty())
    return Fail(Error("папка LocalAppData не задана", Errc::kNotFound));
  return PathFromText(folder);
}

}  // namespace kestrune
