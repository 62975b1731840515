// update and verify: the update engine end to end, without a window.
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "app/cli/cli.h"
#include "core/base/cancel.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/settings/config_reader.h"
#include "core/update/update_run.h"

namespace kestrune::cli {
namespace {

struct UpdateArgs {
  std::string settings;
  std::string base;
  std::string cache;
  bool full = false;
};

// Parses the shared options; returns false on bad usage.
bool parseArgs(Args args, UpdateArgs& out) {
  bool missing = false;
  if (!TakeOption(args, "--settings", out.settings, missing) || missing) return false;
  TakeOption(args, "--base", out.base, missing);
  TakeOption(args, "--cache", out.cache, missing);
  out.full = TakeFlag(args, "--full");
  return !missing && args.empty();
}

// The public settings the run works on: Base defaults to the folder of the
// settings file, and --cache replaces the configured cache folder.
Result<Settings> loadRunSettings(const UpdateArgs& a) {
  auto path = std::filesystem::absolute(PathFromText(a.settings));
  auto data = readConfigFile(path);
  if (!data) return Fail(data.error());
  auto settings = parseConfig(PathText(path), *data, /*isPublic=*/true);
  if (!settings) return Fail(settings.error());
  settings->Base = a.base.empty() ? PathText(path.parent_path())
                                  : PathText(std::filesystem::absolute(PathFromText(a.base)));
  if (!a.cache.empty()) {
    settings->Update.CacheDirectory = PathText(std::filesystem::absolute(PathFromText(a.cache)));
  }
  return settings;
}

std::string megabytes(std::int64_t bytes) {
  return Format("%.1f MiB", static_cast<double>(bytes) / 1048576.0);
}

// On a console the progress line is rewritten in place and log lines clear
// it first; into a file or pipe it is written as whole lines, at most twice a
// second and only when it changed.
bool stderrIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void printLogLine(const std::string& line) {
  static const bool console = stderrIsConsole();
  if (console) ErrRaw("\r\x1b[K");
  Out(line);
}

// Prints a progress line on stderr a few times a second until stopped.
class ProgressPrinter {
 public:
  explicit ProgressPrinter(Reporter& r)
      : reporter_(r), console_(stderrIsConsole()), thread_([this] { loop(); }) {}
  ~ProgressPrinter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void loop() {
    auto started = std::chrono::steady_clock::now();
    std::string last;
    while (!stop_) {
      auto s = reporter_.SnapshotWithDetails(false).progress;
      double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::string line = Format("%s %d/%d", s.Stage, s.Done, s.Total);
      if (s.TotalBytes > 0 || s.Bytes > 0) {
        line += Format("  %s/%s  %s/s", megabytes(s.Bytes), megabytes(s.TotalBytes),
                       megabytes(secs > 0 ? static_cast<std::int64_t>(s.Bytes / secs) : 0));
      }
      if (line != last) {
        ErrRaw(console_ ? "\r\x1b[K" + line : line + "\n");
        last = line;
      }
      for (int i = 0; i < (console_ ? 5 : 10) && !stop_; ++i) Sleep(50);
    }
    if (console_ && !last.empty()) ErrRaw("\r\x1b[K");
  }

  Reporter& reporter_;
  bool console_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// For the benchmark: the process's peak working set, written to the file
// named by KESTRUNE_PEAK_MEMORY_FILE when that is set.
void writePeakMemory() {
  wchar_t name[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_PEAK_MEMORY_FILE", name, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return;
  std::string text = megabytes(static_cast<std::int64_t>(counters.PeakWorkingSetSize)) + "\n";
  HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(h);
}

int update(const Args& args) {
  UpdateArgs a;
  if (!parseArgs(args, a)) return Usage("update");
  auto settings = loadRunSettings(a);
  if (!settings) return Report(settings.error());
  Reporter reporter;
  reporter.Reset(stage::kPreparing);
  reporter.SetLogSink([](const std::string& line, bool) { printLogLine(line); });
  CancelToken token;
  Status result;
  {
    ProgressPrinter printer(reporter);
    result = Update(token, *settings, a.full, reporter);
    reporter.Finish(result ? std::nullopt : std::optional<Error>(result.error()));
  }
  writePeakMemory();
  if (!result) return Report(result.error());
  return kExitOK;
}

int verify(const Args& args) {
  UpdateArgs a;
  if (!parseArgs(args, a)) return Usage("verify");
  auto settings = loadRunSettings(a);
  if (!settings) return Report(settings.error());
  Reporter reporter;
  reporter.Reset(stage::kPreparing);
  CancelToken token;
  Result<VerifyReport> report = Fail(Error(""));
  {
    ProgressPrinter printer(reporter);
    report = VerifyOnly(token, *settings, a.full, reporter);
  }
  if (!report) return Report(report.error());
  std::int64_t count = 0;
  for (std::size_t i = 0; i < report->entries.size(); ++i) {
    if (report->needsUpdate[i]) {
      Out(report->entries[i].Path);
      ++count;
    }
  }
  Out(Format("%d of %d need an update", count, static_cast<std::int64_t>(report->entries.size())));
  return kExitOK;
}

const Registration r1({"update", "update --settings SETS_CFG [--base DIR] [--cache DIR] [--full]",
                       update});
const Registration r2({"verify", "verify --settings SETS_CFG [--base DIR] [--cache DIR] [--full]",
                       verify});

}  // namespace
}  // namespace kestrune::cli
