#include "core/update/install.h"

#include <windows.h>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/platform/safe_paths.h"
#include "core/platform/scoped.h"
#include "core/update/stale_temporaries.h"

namespace kestrune {

namespace {

// Writes the installed file and flushes it every few tens of megabytes. The
// flush before the rename has then little left to wait for: without these,
// the large files of a run all waited for the disk at the very end, one
// after the other, instead of while the network still had work.
class flushingWriter final : public Writer {
 public:
  explicit flushingWriter(File& f) : f_(f) {}
  Status Write(std::span<const std::uint8_t> data) override {
    if (auto ok = f_.Write(data); !ok)
      return ok;
    unflushed_ += data.size();
    if (unflushed_ >= kFlushEvery) {
      unflushed_ = 0;
      return f_.Flush();
    }
    return {};
  }

 private:
  static constexpr std::size_t kFlushEvery = 32 << 20;
  File& f_;
  std::size_t unflushed_ = 0;
};

// Windows takes at most 255 UTF-16 units in one name.
constexpr std::size_t kMaxNameUnits = 255;

// Whether a failure to make a name in an existing folder means that the name
// does not fit: too long for Windows, or (under Wine) for the host's file
// system, which counts bytes rather than characters and then reports the
// name as not found. The callers only ask when the folder does exist.
bool nameDoesNotFit(const Error& e) {
  switch (e.system_code()) {
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BUFFER_OVERFLOW:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

Error nameTooLong(const Entry& entry) {
  return Error(Format(kNameTooLongFormat, entry.Path));
}

Error nameTooLong(const Entry& entry, Error cause) {
  return Error(Format(kNameTooLongFormat, entry.Path), std::move(cause));
}

// Creates a folder and its missing parents. Unlike the generic helper it
// keeps the system's error code, so that a name too long for the folder can
// be told apart: each folder is made only once its parent exists.
Status createFolders(const std::filesystem::path& dir) {
  DWORD attrs = GetFileAttributesW(Win32Path(dir).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
      return {};
    return Fail(SystemError(Format("mkdir %s", PathText(dir)), ERROR_DIRECTORY));
  }
  auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto ok = createFolders(parent); !ok)
      return ok;
  }
  if (!CreateDirectoryW(Win32Path(dir).c_str(), nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
      attrs = GetFileAttributesW(Win32Path(dir).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    }
    return Fail(SystemError(Format("mkdir %s", PathText(dir)), code));
  }
  return {};
}

// Takes over `src`: it is freed on every exit.
Status installFrom(const CancelToken& token,
                   zip_source_t* src,
                   std::string_view name,
                   const std::filesystem::path& client,
                   const Entry& entry,
                   SafeJoiner* joiner) {
  auto archive = ArchiveEntry::Open(src, name, entry.Size);
  if (!archive)
    return Fail(archive.error());

  Result<std::filesystem::path> target = Fail(Error(""));
  if (joiner) {
    // The list was looked at moments ago: only the folders are checked.
    auto joined = joiner->JoinForWrite(entry.Path);
    if (!joined)
      return Fail(joined.error());
    target = std::move(joined->path);
  } else {
    target = SecureJoin(client, entry.Path);
  }
  if (!target)
    return Fail(target.error());
  for (std::size_t start = 0; start <= entry.Path.size();) {
    std::size_t end = std::min(entry.Path.find('/', start), entry.Path.size());
    if (Utf16Length(std::string_view(entry.Path).substr(start, end - start)) > kMaxNameUnits) {
      return Fail(nameTooLong(entry));
    }
    start = end + 1;
  }
  auto dir = target->parent_path();
  if (auto ok = createFolders(dir); !ok) {
    return Fail(nameDoesNotFit(ok.error()) ? nameTooLong(entry, ok.error()) : ok.error());
  }

  std::filesystem::path temp;
  auto out = CreateTempFile(dir, kInstallTempPrefix, temp);
  if (!out) {
    return Fail(nameDoesNotFit(out.error()) ? nameTooLong(entry, out.error()) : out.error());
  }
  // Until the temporary is the target, a failure removes it.
  ScopeGuard removeTemp([&] {
    out->reset();
    (void)RemoveFile(temp);
  });

  flushingWriter fileWriter(*out);
  if (auto ok = archive->CopyTo(token, fileWriter, entry); !ok)
    return ok;
  // The time goes on before the flush, so that the flush covers it and the
  // installed file needs no second open.
  if (!entry.Modified.IsZero())
    (void)out->SetTimes(entry.Modified.FileTimeTicks());
  if (auto ok = out->Flush(); !ok)
    return ok;
  if (auto ok = out->Close(); !ok)
    return ok;
  if (auto ok = token.Check(); !ok)
    return ok;
  // A link planted while the file was being written is refused here.
  target = joiner ? SecureJoinBelow(client, entry.Path) : SecureJoin(client, entry.Path);
  if (!target)
    return Fail(target.error());

  Status moved = entry.Force ? AtomicReplace(temp, *target) : AtomicCreate(temp, *target);
  if (moved)
    removeTemp.Dismiss();
  if (!moved) {
    if (!entry.Force && moved.error().Is(Errc::kExists)) {
      // Someone created the optional file meanwhile: theirs stays.
      auto st = StatFollow(*target);
      if (st && st->regular())
        return {};
    }
    // The temporary is still there, in the target's folder: a failure to
    // make the target's name is the name's fault.
    if (nameDoesNotFit(moved.error()) && AttributesNoFollow(temp)) {
      return Fail(nameTooLong(entry, moved.error()));
    }
    return Failf("не удалось заменить файл; закройте игру: %w", moved.error());
  }
  return {};
}

}  // namespace

Status installArchive(const CancelToken& token,
                      const std::filesystem::path& archive,
                      const std::filesystem::path& client,
                      const Entry& entry,
                      SafeJoiner* joiner) {
  std::wstring wide = Win32Path(archive);
  auto src = zipSource(Format("открытие %s", PathText(archive)), [&](zip_error_t* err) {
    return zip_source_win32w_create(wide.c_str(), 0, -1, err);
  });
  if (!src)
    return Fail(src.error());
  return installFrom(token, *src, PathText(archive), client, entry, joiner);
}

Status installArchiveBytes(const CancelToken& token,
                           std::string_view archive,
                           const std::filesystem::path& client,
                           const Entry& entry,
                           SafeJoiner* joiner) {
  auto src = ArchiveEntry::BufferSource(archive);
  if (!src)
    return Fail(src.error());
  return installFrom(token, *src, entry.Path, client, entry, joiner);
}

}  // namespace kestrune
