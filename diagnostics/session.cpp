/*
 * Gives each process a new log file in a per-user diagnostics folder, and the same file receives
 * the crash report. startIn checks the role, prunes older logs of that role, creates a file named
 * by role, UTC start time, process id and a random suffix, registers it for crash reports and logs
 * a start event. Each event line starts with an RFC 3339 UTC stamp, and Close unregisters the
 * crash report before closing the file.
 */
#include "diagnostics/session.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/base/data_folder.h"
#include "core/base/utf.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "diagnostics/crash.h"

namespace kestrune::diagnostics {

namespace {

std::uint64_t nowFiletime() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

SYSTEMTIME toSystemTime(std::uint64_t filetime) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(filetime);
  ft.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
  SYSTEMTIME st;
  FileTimeToSystemTime(&ft, &st);
  return st;
}

// Nanoseconds within the second (100 ns resolution).
unsigned nanos(std::uint64_t filetime) {
  // A FILETIME counts 100 ns ticks, so the remainder modulo 10,000,000 is the number of ticks
  // within the second: a remainder of 1234567 gives 123456700 ns.
  return static_cast<unsigned>(filetime % 10000000ULL) * 100U;
}

std::string runtimeText() {
  char buf[96];
  std::snprintf(buf, sizeof buf, "gcc%d.%d.%d-mingw-w64-%s", __GNUC__, __GNUC_MINOR__,
                __GNUC_PATCHLEVEL__, __MINGW64_VERSION_STR);
  return buf;
}

}  // namespace

std::string RFC3339(std::uint64_t filetime) {
  SYSTEMTIME st = toSystemTime(filetime);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                st.wHour, st.wMinute, st.wSecond);
  std::string out = buf;
  unsigned ns = nanos(filetime);
  if (ns != 0) {
    std::snprintf(buf, sizeof buf, ".%09u", ns);
    std::string frac = buf;
    // Trailing zeros are dropped, so 123456700 ns prints as .1234567; since ns is nonzero, at
    // least one digit always remains.
    while (frac.back() == '0')
      frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

void Session::eventText(std::string text) {
  std::lock_guard lock(mu_);
  // Events up to kMaxEvents are written, the next one is replaced by kEventLimitText to mark the
  // cut, and all later ones are dropped; write failures are ignored.
  if (!file_.valid() || events_ > kMaxEvents)
    return;
  ++events_;
  if (events_ == kMaxEvents + 1)
    text = kEventLimitText;
  std::string line = RFC3339(nowFiletime()) + " " + text + "\n";
  (void)file_.Write({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

void Session::Close() {
  std::lock_guard lock(mu_);
  if (file_.valid()) {
    // Unregistering comes first, while file_ still holds the handle given to RegisterCrashReport,
    // because that handle value is what it is matched against.
    UnregisterCrashReport(file_.get());
    file_.reset();
  }
}

void prune(const std::filesystem::path& folder, std::string_view role) {
  std::vector<std::filesystem::path> logs;
  std::error_code ec;
  std::string prefix = std::string(role) + "-";
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec))
      continue;
    std::string name = PathText(it->path().filename());
    if (name.rfind(prefix, 0) == 0 && name.size() >= 4 && name.ends_with(".log")) {
      logs.push_back(it->path());
    }
  }
  // Each name has the role prefix followed by a zero-padded UTC stamp, so name order is start-time
  // order, oldest first.
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
    return PathText(a.filename()) < PathText(b.filename());
  });
  // Removes the oldest logs until kKeptLogs - 1 remain, which leaves room for the log about to be
  // created; listing and removal errors are ignored.
  std::size_t keep = kKeptLogs - 1;
  for (std::size_t i = 0; i + keep < logs.size(); ++i) {
    std::filesystem::remove(logs[i], ec);
  }
}

Result<SessionPtr> startIn(const std::filesystem::path& folder,
                           std::string_view role,
                           std::string_view build) {
  if (role != "admin" && role != "launcher" && role != "preview") {
    return Fail(Error("invalid diagnostic role"));
  }
  if (auto ok = CreateDirectories(folder); !ok)
    return Fail(ok.error());
  prune(folder, role);

  std::uint64_t started = nowFiletime();
  SYSTEMTIME st = toSystemTime(started);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02uT%02u%02u%02u.%09uZ", st.wYear, st.wMonth,
                st.wDay, st.wHour, st.wMinute, st.wSecond, nanos(started));
  Result<File> file = Fail(Error(""));
  std::filesystem::path path;
  // A name collision (kExists) is retried with a new random suffix, up to 16 tries; success or any
  // other error ends the loop at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint8_t r[4];
    (void)RandomBytes(r);
    unsigned suffix =
        (unsigned(r[0]) << 24 | unsigned(r[1]) << 16 | unsigned(r[2]) << 8 | r[3]) % 1000000000U;
    path = folder / PathFromText(Format("%s-%s-%d-%d.log", role, stamp,
                                        static_cast<std::int64_t>(GetCurrentProcessId()),
                                        static_cast<std::int64_t>(suffix)));
    file = CreateNewFile(path);
    if (file || !file.error().Is(Errc::kExists))
      break;
  }
  if (!file)
    return Fail(file.error());
  // Registration duplicates the handle, so the crash handler and the session each hold their own.
  if (auto ok = RegisterCrashReport(file->get()); !ok)
    return Fail(ok.error());

  auto session = std::make_shared<Session>();
  session->file_ = std::move(*file);
  session->path_ = path;
  session->Event("session.start role=%s build=%s pid=%d runtime=%s platform=%s/%s", role, build,
                 static_cast<std::int64_t>(GetCurrentProcessId()), runtimeText(), "windows",
                 "amd64");
  return session;
}

Result<std::filesystem::path> DiagnosticsFolder() {
  auto local = LocalAppDataFolder();
  if (!local)
    return Fail(local.error());
  return *local / PathFromText(kDataFolderName) / L"Diagnostics";
}

Result<SessionPtr> Start(std::string_view role, std::string_view build) {
  auto folder = DiagnosticsFolder();
  if (!folder)
    return Fail(folder.error());
  return startIn(*folder, role, build);
}

}  // namespace kestrune::diagnostics
