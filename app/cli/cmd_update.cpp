// update and verify: the update engine end to end, without a window.
#include <windows.h>
#include <psapi.h>

#include <cstdio>

#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/base/cancel.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/settings/config_reader.h"
#include "core/update/operation.h"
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

// For the benchmark: the process's peak working set, written to the file
// named by KESTRUNE_PEAK_MEMORY_FILE when that is set.
void writePeakMemory() {
  wchar_t name[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_PEAK_MEMORY_FILE", name, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return;
  std::string text = Megabytes(static_cast<std::int64_t>(counters.PeakWorkingSetSize)) + "\n";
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
  Operation<void> op(reporter);
  Status result;
  {
    ProgressView view(reporter);
    result = op.Start(ProgressStage::kPreparing, [&](const CancelToken& t, Reporter& r) {
      return Update(t, *settings, a.full, r);
    });
    if (result) result = op.Wait();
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
  Operation<VerifyReport> op(reporter);
  Result<VerifyReport> report = Fail(Error(""));
  {
    ProgressView view(reporter, ProgressView::Log::kHide);
    if (auto started = op.Start(ProgressStage::kPreparing, [&](const CancelToken& t, Reporter& r) {
          return VerifyOnly(t, *settings, a.full, r);
        });
        !started) {
      return Report(started.error());
    }
    report = op.Wait();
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
                       update,
    Group::kPlayer, "brings the game folder up to date"});
const Registration r2({"verify", "verify --settings SETS_CFG [--base DIR] [--cache DIR] [--full]",
                       verify,
    Group::kPlayer, "lists the files that need an update"});

}  // namespace
}  // namespace kestrune::cli
