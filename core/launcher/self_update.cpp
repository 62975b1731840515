#include "core/launcher/self_update.h"

#include <windows.h>

#include <algorithm>
#include <charconv>

#include "core/base/ascii.h"
#include "core/base/format.h"
#include "core/base/path_case.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_stamp.h"
#include "core/net/http_client.h"
#include "core/net/remote_settings.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/io.h"
#include "core/platform/pe.h"
#include "core/platform/pe_file.h"
#include "core/platform/process.h"
#include "core/platform/scoped.h"
#include "core/settings/urls.h"
#include "core/update/download.h"
#include "core/update/manifest.h"

namespace kestrune {

namespace {

bool plainFile(const FileStat& st) {
  return st.regular() && (st.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool hexDigest(std::string_view text) {
  if (text.size() != 64)
    return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A decimal number of the helper's command line; nothing else in the text.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return v;
}

// A random decimal string for the names of staged files and backups.
std::string randomDecimal() {
  std::uint8_t bytes[8];
  std::uint64_t v = 0;
  if (RandomBytes(bytes)) {
    for (auto b : bytes)
      v = (v << 8) | b;
  } else {
    v = GetTickCount64() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
  }
  return std::to_string(v);
}

// Creates a new file `prefix` + random decimal + ".exe" in `dir`. A folder
// the program may not write is named as such: that is the player's to fix.
Result<File> createLauncherTemp(const std::filesystem::path& dir,
                                std::string_view prefix,
                                std::filesystem::path& path) {
  Result<File> file = Fail(Error("create"));
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = dir /
           PathFromText(std::string(prefix) + randomDecimal() + std::string(kLauncherTempSuffix));
    file = CreateNewFile(path);
    if (file)
      return file;
    if (file.error().Is(Errc::kExists))
      continue;
    DWORD code = file.error().system_code();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
      return Fail(
          Error(Format(kLauncherFolderReadOnlyFormat, PathText(dir)), Errc::kGeneric, code));
    }
    return Fail(file.error());
  }
  return file;
}

// Writes bytes into a file created for them and makes them durable.
Status writeAll(File& file, std::string_view bytes) {
  Status status = file.Write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (status)
    status = file.Flush();
  Status closed = file.Close();
  if (!status)
    return status;
  return closed;
}

// Renames over an existing file, retrying for a few seconds while another
// program holds one of the files (scanners open every new executable, and
// Windows keeps an executable busy for a moment after its process ended).
Status moveRetrying(const std::filesystem::path& from, const std::filesystem::path& to) {
  const ULONGLONG until = GetTickCount64() + kSharingRetryMs;
  for (;;) {
    Status moved = AtomicReplace(from, to);
    if (moved)
      return moved;
    DWORD code = moved.error().system_code();
    bool busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                code == ERROR_ACCESS_DENIED;
    if (!busy || GetTickCount64() >= until)
      return moved;
    Sleep(100);
  }
}

// The name of the object that says a replacement for a launcher folder is at
// work: it exists while a preparing launcher or its helper holds a handle.
std::wstring guardName(const std::filesystem::path& folder) {
  std::string key = LowerPath(PathText(folder.lexically_normal()));
  return Widen("Local\\Torvalemphira-launcher-update-" + SHA256Hex(key).substr(0, 24));
}

// The handle of this process on the guard of its launcher folder; kept until
// the process ends.
HANDLE holdGuard(const std::filesystem::path& folder) {
  static HANDLE held = nullptr;
  if (!held)
    held = CreateMutexW(nullptr, FALSE, guardName(folder).c_str());
  return held;
}

// For the kill tests of the swap: when KESTRUNE_HELPER_KILL_AT names
// `point`, the helper writes the point's name to the file
// KESTRUNE_HELPER_KILL_MARK names and ends at once, as a process killed there
// would. Off unless both are set.
void killPoint(std::string_view point) {
  if (EnvironmentValue("KESTRUNE_HELPER_KILL_AT") != point)
    return;
  std::string mark = EnvironmentValue("KESTRUNE_HELPER_KILL_MARK");
  if (mark.empty())
    return;
  (void)atomicWrite(PathFromText(mark), point, kModePrivate, AtomicReplace);
  TerminateProcess(GetCurrentProcess(), 9);
}

Status writeFailureRecord(const std::filesystem::path& folder,
                          std::string_view sha256,
                          std::string_view text) {
  std::string record = std::string(sha256) + "\n" + std::string(text);
  return atomicWrite(folder / PathFromText(kLauncherFailureName), record, kModePrivate,
                     AtomicReplace);
}

// Starts a launcher copy, hidden when it is the helper.
Result<Process> startLauncher(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  wide.reserve(args.size());
  for (const auto& arg : args)
    wide.push_back(Widen(arg));
  StartOptions options;
  options.hidden = !args.empty() && args.front() == kApplyLauncherUpdateSwitch;
  return StartProcess(PathFromText(path), wide, options);
}

}  // namespace

void LauncherReplacement::Cleanup() const {
  if (!Stage.empty())
    (void)RemoveFile(PathFromText(Stage));
}

Status validRelease(std::string_view,
                    const std::vector<std::string>& urls,
                    std::string_view sha256,
                    std::int64_t size) {
  if (urls.empty())
    return Fail(Error(kNoLauncherURLText));
  for (const auto& url : urls) {
    if (auto ok = HTTPURL(url); !ok)
      return Fail(ok.error());
  }
  if (!hexDigest(sha256))
    return Fail(Error(kBadLauncherSHA256Text));
  if (size < 1 || size > kMaxLauncherBytes)
    return Fail(Error(kBadLauncherSizeText));
  return {};
}

bool NeedsLauncherUpdate(const Settings& settings, std::string_view runningVersion) {
  if (TrimSpace(settings.SelfUpdate.Version).empty())
    return false;
  return runningVersion != settings.SelfUpdate.Version;
}

Status validateLauncherFile(const CancelToken& token,
                            const std::filesystem::path& path,
                            std::string_view sha256,
                            std::int64_t size) {
  auto st = StatNoFollow(path);
  if (!st)
    return Fail(st.error());
  if (!plainFile(*st) || st->size != size || size < 1 || size > kMaxLauncherBytes)
    return Fail(Error(kBadLauncherFileText));
  auto sum = SHA256File(token, path);
  if (!sum)
    return Fail(sum.error());
  if (!EqualFoldASCII(*sum, sha256))
    return Fail(Error(kLauncherDigestText));
  auto reader = FileReaderAt::Open(path);
  if (!reader)
    return Fail(reader.error());
  auto pe = ParsePE(*reader);
  if (!pe)
    return Fail(pe.error());
  if (pe->Machine != kMachineAMD64)
    return Fail(Error(kNotX64LauncherText));
  if (auto bootstrap = ReadLauncherBootstrap(path); !bootstrap)
    return Fail(bootstrap.error());
  return {};
}

Result<LauncherReplacement> PrepareLauncherReplacement(const CancelToken& token,
                                                       const Settings& settings,
                                                       const std::filesystem::path& executable,
                                                       const std::filesystem::path& workFolder,
                                                       Reporter& reporter) {
  // The digest in the settings is all that vouches for the downloaded code,
  // so the settings themselves must have come over verified HTTPS.
  if (!settings.SelfUpdate.Verified)
    return Fail(
        Error(settings.Trust.Keys.empty() ? kUnverifiedSettingsText : kUnsignedSettingsText));
  const LauncherRelease& release = settings.SelfUpdate;
  auto urls = settings.resolveURLs("launcher_url", release.URLs);
  if (!urls)
    return Fail(urls.error());
  if (auto ok = validRelease(release.Version, *urls, release.SHA256, release.Size); !ok)
    return Fail(ok.error());

  auto absolute = AbsolutePath(executable);
  if (!absolute)
    return Fail(absolute.error());
  const auto target = *absolute;
  auto st = StatNoFollow(target);
  if (!st)
    return Fail(st.error());
  if (!plainFile(*st) || st->size > kMaxLauncherBytes)
    return Fail(Error(kUnsafeLauncherPathText));
  if (auto ok = CreateDirectories(workFolder); !ok)
    return Fail(ok.error());

  const std::string digest = LowerASCII(release.SHA256);
  const auto download = workFolder / PathFromText("launcher-" + digest + ".download");
  const auto partial = std::filesystem::path(download.native() + L".part");
  HTTPClient client(settings);
  ScopeGuard closeIdle([&] { client.CloseIdleConnections(); });

  reporter.Set([&](Progress& p) {
    p.Stage = ProgressStage::kLauncherUpdate;
    p.File = PathText(target.filename());
    p.Done = 0;
    p.Total = 1;
    p.Bytes = 0;
    p.TotalBytes = release.Size;
  });

  // A download checked after it arrived, or deleted.
  auto checkDownload = [&]() -> Status {
    Status ok = validateLauncherFile(token, download, release.SHA256, release.Size);
    if (ok) {
      auto version = ReadLauncherVersion(download);
      if (!version)
        ok = Fail(version.error());
      else if (*version != release.Version)
        ok = Failf(kLauncherVersionFormat, *version, release.Version);
    }
    if (!ok)
      (void)RemoveFile(download);
    return ok;
  };

  // The digest is checked on the complete file (validateLauncherFile), so a
  // wrong one reads as the launcher's own message; a part that breaks off is
  // resumed as any archive is.
  Entry entry;
  entry.Path = PathText(target.filename());
  entry.ArchiveSize = release.Size;
  HeldBytes onHeld = [&](std::int64_t held) {
    reporter.Set([&](Progress& p) { p.Bytes = std::clamp<std::int64_t>(held, 0, release.Size); });
  };

  // A complete download left by an interrupted preparation is used when it
  // still passes every check.
  bool have = false;
  if (auto existing = StatNoFollow(download); existing)
    have = static_cast<bool>(checkDownload());
  if (have)
    onHeld(release.Size);

  const std::size_t attempts = std::max<std::size_t>(
      static_cast<std::size_t>(std::max<std::int64_t>(settings.Update.Retries, 0)) + 1,
      urls->size());
  std::optional<Error> last;
  for (std::size_t i = 0; !have && i < attempts; ++i) {
    if (auto ok = token.Check(); !ok)
      return Fail(ok.error());
    const std::string& url = (*urls)[i % urls->size()];
    if (i > 0 && url != (*urls)[(i - 1) % urls->size()]) {
      // Another mirror's bytes may differ: never resume one mirror's part
      // from another.
      if (auto ok = RemoveFile(partial); !ok) {
        last = ok.error();
        break;
      }
    }
    reporter.LogDetail("Загрузка лаунчера: " + url);
    Status ok = DownloadArchive(token, client, url, download, settings.Update.TimeoutSeconds,
                                onHeld, entry);
    if (ok)
      ok = checkDownload();
    if (ok) {
      have = true;
      break;
    }
    last = ok.error();
    if (token.Cancelled())
      return Fail(*token.Err());
    if (i + 1 < attempts)
      reporter.Log(Format("Повтор %d: %s: %s", static_cast<std::int64_t>(i + 1),
                          PathText(target.filename()), last->message()));
  }
  if (!have)
    return Fail(*last);

  // Stage the new executable beside the launcher. The guard tells a launcher
  // started meanwhile not to take it for a leftover.
  (void)holdGuard(target.parent_path());
  std::filesystem::path stagePath;
  auto stage = createLauncherTemp(target.parent_path(), kLauncherStagePrefix, stagePath);
  if (!stage)
    return Fail(stage.error());
  ScopeGuard removeStage([&] { (void)RemoveFile(stagePath); });
  auto bytes = ReadFileBytes(download, kMaxLauncherBytes);
  if (!bytes)
    return Fail(bytes.error());
  if (auto ok = token.Check(); !ok)
    return Fail(ok.error());
  if (auto ok = writeAll(*stage, *bytes); !ok)
    return Fail(ok.error());
  if (auto ok = validateLauncherFile(token, stagePath, release.SHA256, release.Size); !ok)
    return Fail(ok.error());

  // The helper is a byte copy of the running launcher, outside its folder.
  auto running = ReadFileBytes(target, kMaxLauncherBytes);
  if (!running)
    return Fail(running.error());
  if (auto ok = token.Check(); !ok)
    return Fail(ok.error());
  const auto helper = workFolder / PathFromText(kLauncherHelperName);
  if (auto ok = atomicWrite(helper, *running, kModeExecutable, AtomicReplace); !ok)
    return Fail(ok.error());

  (void)RemoveFile(download);
  reporter.Set([](Progress& p) { p.Done = 1; });
  removeStage.Dismiss();
  LauncherReplacement plan;
  plan.Target = PathText(target);
  plan.Stage = PathText(stagePath);
  plan.Helper = PathText(helper);
  plan.SHA256 = release.SHA256;
  plan.Size = release.Size;
  return plan;
}

Status StartLauncherReplacement(const LauncherReplacement& plan) {
  auto helper = startLauncher(
      plan.Helper, {std::string(kApplyLauncherUpdateSwitch), std::to_string(GetCurrentProcessId()),
                    plan.Target, plan.Stage, plan.SHA256, std::to_string(plan.Size)});
  if (!helper)
    return Fail(helper.error());
  // The guard lives on in the helper, so no launcher started between this
  // process's end and the swap removes the staged file.
  HANDLE guard = holdGuard(PathFromText(plan.Target).parent_path());
  HANDLE copy = nullptr;
  if (guard) {
    DuplicateHandle(GetCurrentProcess(), guard, helper->get(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  return {};
}

Status waitLauncherParent(std::int64_t pid) {
  ScopedKernelHandle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!h) {
    DWORD code = GetLastError();
    if (code == ERROR_INVALID_PARAMETER)
      return {};  // the launcher has ended already
    return Fail(SystemError("OpenProcess", code));
  }
  DWORD waited = WaitForSingleObject(h.get(), kLauncherExitWaitMs);
  DWORD code = GetLastError();
  if (waited == WAIT_OBJECT_0)
    return {};
  if (waited == WAIT_FAILED)
    return Fail(SystemError("WaitForSingleObject", code));
  return Fail(Error(kLauncherNotClosedText));
}

Status startLauncherProcess(const std::string& path, const std::vector<std::string>& args) {
  auto started = startLauncher(path, args);
  if (!started)
    return Fail(started.error());
  return {};
}

Status applyLauncherReplacement(const std::string& targetText,
                                const std::string& stageText,
                                const std::string&,
                                const std::string& sha256,
                                std::int64_t size,
                                const std::function<Status(const std::string&)>& start) {
  const auto target = PathFromText(targetText);
  const auto stage = PathFromText(stageText);
  if (!target.is_absolute() || !stage.is_absolute() ||
      !SamePathIgnoringCase(target.parent_path(), stage.parent_path()) ||
      SamePathIgnoringCase(target, stage)) {
    return Fail(Error(kUnsafeSwapPathsText));
  }
  if (auto ok = validateLauncherFile(CancelToken(), stage, sha256, size); !ok)
    return ok;
  auto st = StatNoFollow(target);
  if (!st)
    return Fail(st.error());
  if (!plainFile(*st) || st->size > kMaxLauncherBytes)
    return Fail(Error(kUnsafeLauncherPathText));

  killPoint("before-backup");
  std::filesystem::path backupPath;
  auto backup = createLauncherTemp(target.parent_path(), kLauncherBackupPrefix, backupPath);
  if (!backup)
    return Fail(backup.error());
  ScopeGuard removeBackup([&] { (void)RemoveFile(backupPath); });
  auto old = ReadFileBytes(target, kMaxLauncherBytes);
  if (!old)
    return Fail(old.error());
  if (auto ok = writeAll(*backup, *old); !ok)
    return ok;

  killPoint("after-backup");
  if (auto ok = moveRetrying(stage, target); !ok)
    return ok;
  killPoint("after-move");

  Status started = start(targetText);
  if (started) {
    killPoint("after-start");
    return {};
  }
  if (auto back = moveRetrying(backupPath, target); !back) {
    removeBackup.Dismiss();
    return Fail(Errorf(kRollbackFailedFormat, started.error(), back.error(), PathText(backupPath)));
  }
  return started;
}

bool RunLauncherUpdateHelper(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != kApplyLauncherUpdateSwitch)
    return false;
  if (args.size() != 7)
    return true;
  auto pid = decimal(args[2]);
  auto size = decimal(args[6]);
  if (!pid || !size || *pid <= 0 || *pid == static_cast<std::int64_t>(GetCurrentProcessId()) ||
      *size < 1 || *size > kMaxLauncherBytes) {
    return true;
  }
  const auto self = ExecutablePath();
  if (self.empty())
    return true;
  const auto records = self.parent_path();
  const std::string& target = args[3];
  const std::string& stage = args[4];
  const std::string& sha256 = args[5];
  (void)holdGuard(PathFromText(target).parent_path());

  if (auto waited = waitLauncherParent(*pid); !waited) {
    (void)writeFailureRecord(records, sha256, waited.error().message());
  } else {
    ClearLauncherUpdateFailure(records);
    auto swapped = applyLauncherReplacement(target, stage, PathText(self), sha256, *size,
                                            [](const std::string& path) {
                                              killPoint("before-start");
                                              return startLauncherProcess(path, {});
                                            });
    if (!swapped) {
      (void)writeFailureRecord(records, sha256, swapped.error().message());
      (void)startLauncherProcess(target, {});
    }
  }
  // Only a staged file of ours beside the launcher is removed: the command
  // line names it, and it must not name anything else.
  if (!stage.empty()) {
    auto path = PathFromText(stage);
    std::string name = PathText(path.filename());
    if (path.is_absolute() &&
        SamePathIgnoringCase(path.parent_path(), PathFromText(target).parent_path()) &&
        name.starts_with(kLauncherStagePrefix) && name.ends_with(kLauncherTempSuffix)) {
      (void)RemoveFile(path);
    }
  }
  return true;
}

std::optional<std::string> LauncherUpdateFailure(const std::filesystem::path& folder,
                                                 std::string_view sha256) {
  auto bytes = ReadFileBytes(folder / PathFromText(kLauncherFailureName), kMaxFailureRecordBytes);
  if (!bytes)
    return std::nullopt;
  auto lf = bytes->find('\n');
  std::string_view first = std::string_view(*bytes).substr(0, lf);
  if (!EqualFoldASCII(first, sha256))
    return std::nullopt;
  return TrimSpace(lf == std::string::npos ? std::string_view()
                                           : std::string_view(*bytes).substr(lf + 1));
}

void ClearLauncherUpdateFailure(const std::filesystem::path& folder) {
  (void)RemoveFile(folder / PathFromText(kLauncherFailureName));
}

std::string LauncherUpdateWarning(std::string_view version) {
  return Format(kLauncherWarningFormat, std::string(version));
}

int RemoveLauncherUpdateLeftovers(const std::filesystem::path& launcherFolder,
                                  const std::filesystem::path& recordFolder) {
  auto absolute = AbsolutePath(launcherFolder);
  if (!absolute)
    return 0;
  const auto folder = *absolute;
  if (ScopedKernelHandle busy(OpenMutexW(SYNCHRONIZE, FALSE, guardName(folder).c_str())); busy)
    return 0;
  // A backup the rollback could not put back is what the player was told to
  // use: the failure record names it, and it stays. Without a record folder
  // no backup can be told apart, so none is removed.
  std::optional<std::wstring> record;
  if (!recordFolder.empty()) {
    auto bytes =
        ReadFileBytes(recordFolder / PathFromText(kLauncherFailureName), kMaxFailureRecordBytes);
    record = bytes ? FoldPath(Widen(*bytes)) : std::wstring();
  }
  const std::wstring backupPrefix = Widen(kLauncherBackupPrefix);
  std::wstring pattern = Win32Path(folder / PathFromText(std::string(kLauncherStagePrefix) + "*" +
                                                         std::string(kLauncherTempSuffix)));
  WIN32_FIND_DATAW found{};
  ScopedFindHandle find(FindFirstFileW(pattern.c_str(), &found));
  if (!find)
    return 0;
  int removed = 0;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    const std::wstring name = found.cFileName;
    if (FoldPath(name).starts_with(FoldPath(backupPrefix)) &&
        (!record || record->find(FoldPath(name)) != std::wstring::npos)) {
      continue;
    }
    if (RemoveFile(folder / std::filesystem::path(name)))
      ++removed;
  } while (FindNextFileW(find.get(), &found));
  return removed;
}

std::filesystem::path LauncherRecordFolder(const std::filesystem::path& exe) {
  auto bootstrap = ReadLauncherBootstrap(exe);
  if (!bootstrap || bootstrap->urls.empty())
    return {};
  auto profile = LauncherProfile(exe, bootstrap->urls.front());
  return profile ? *profile : std::filesystem::path();
}

}  // namespace kestrune
