// update and verify: the update engine end to end, without a window.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/base/cancel.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/net/rate_limit.h"
#include "core/net/signed_fetch.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "core/platform/safe_paths.h"
#include "core/platform/scoped.h"
#include "core/settings/config_reader.h"
#include "core/settings/translations.h"
#include "core/update/dropped_files.h"
#include "core/update/operation.h"
#include "core/update/update_run.h"

namespace kestrune::cli {
namespace {

struct UpdateArgs {
  std::string settings;
  std::string base;
  std::string cache;
  std::string publicKey;
  std::string limitRate;  // update only
  bool full = false;
  bool dryRun = false;  // update only
};

bool isFolder(const std::filesystem::path& p) {
  auto st = StatFollow(p);
  return st && (st->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Parses the shared options; on bad usage says what is wrong and returns
// the exit code.
std::optional<int> parseArgs(std::string_view command, Args args, UpdateArgs& out) {
  std::vector<std::pair<const char*, std::string*>> options{{"--settings", &out.settings},
                                                            {"--base", &out.base},
                                                            {"--cache", &out.cache},
                                                            {"--public-key", &out.publicKey}};
  if (command == "update")
    options.push_back({"--limit-rate", &out.limitRate});
  for (auto [name, value] : options) {
    bool missing = false;
    TakeOption(args, name, *value, missing);
    if (missing)
      return MissingValueError(command, name);
  }
  out.full = TakeFlag(args, "--full");
  if (command == "update")
    out.dryRun = TakeFlag(args, "--dry-run");
  if (auto unknown = UnknownOption(args); !unknown.empty()) {
    return UnknownOptionError(command, unknown);
  }
  if (!args.empty())
    return UsageError(command, "лишний аргумент " + args.front());
  if (out.settings.empty())
    return UsageError(command, "укажите --settings SETS_CFG");
  if (!out.limitRate.empty()) {
    if (auto rate = ParseRate(out.limitRate); !rate)
      return UsageError(command, rate.error().message());
  }
  return std::nullopt;
}

// The base folder must exist: a mistyped --base is an error, not a tree of
// new folders. The client folder itself may be new; it is created inside an
// existing folder only.
Status checkFolders(const Settings& settings, bool mayCreateClient) {
  auto base = PathFromText(settings.Base);
  if (!isFolder(base))
    return Failf("папка не найдена: %s", settings.Base);
  auto client = PathFromText(settings.Resolve(settings.Client.Directory));
  if (isFolder(client) || !mayCreateClient)
    return {};
  if (!Inside(base, client) && !isFolder(client.parent_path())) {
    return Failf("папка не найдена: %s", PathText(client.parent_path()));
  }
  return {};
}

// The public settings the run works on: Base defaults to the folder of the
// settings file, and --cache replaces the configured cache folder.
Result<Settings> loadRunSettings(const UpdateArgs& a) {
  auto absolute = AbsolutePath(PathFromText(a.settings));
  if (!absolute)
    return Fail(absolute.error());
  const auto path = *absolute;
  // Opening a folder as a file fails with "access denied", which misleads.
  if (isFolder(path))
    return Failf("ожидался файл: %s", PathText(path));
  auto data = readConfigFile(path);
  if (!data)
    return Fail(data.error());
  auto settings = parseConfig(PathText(path), *data, /*isPublic=*/true);
  if (!settings) {
    // Public reading refuses the administrator's own keys; a file that is
    // a sound admin.cfg is the wrong file, not a broken one.
    if (settings.error().message().find("недопустимый параметр") != std::string::npos &&
        parseConfig(PathText(path), *data, /*isPublic=*/false)) {
      return Failf(
          "%s: это admin.cfg администратора, а нужен публичный sets.cfg (%s); создайте его "
          "командой kestrune-cli config export ADMIN_CFG",
          PathText(path), settings.error().message());
    }
    return Fail(settings.error());
  }
  settings->Base = PathText(path.parent_path());
  if (!a.base.empty()) {
    auto base = AbsolutePath(PathFromText(a.base));
    if (!base)
      return Fail(base.error());
    settings->Base = PathText(*base);
  }
  if (!a.cache.empty()) {
    auto cache = AbsolutePath(PathFromText(a.cache));
    if (!cache)
      return Fail(cache.error());
    settings->Update.CacheDirectory = PathText(*cache);
  }
  // As a player launcher carrying this key checks link.csv; the serials it
  // accepted are remembered in the cache folder.
  if (!a.publicKey.empty()) {
    auto text = ReadFileBytes(PathFromText(a.publicKey), 65536);
    if (!text)
      return Fail(text.error());
    auto key = ParsePublicKey(*text);
    if (!key)
      return Fail(Errorf("%s: %w", a.publicKey, key.error()));
    settings->Trust.Keys = {*key};
    settings->Trust.SerialFile =
        PathText(PathFromText(settings->Resolve(settings->Update.CacheDirectory)) /
                 PathFromText(kSerialMemoryName));
  }
  if (!a.limitRate.empty()) {
    auto rate = ParseRate(a.limitRate);
    if (!rate)
      return Fail(rate.error());
    settings->Update.LimitRate = *rate;
  }
  return settings;
}

// For the benchmark: the process's peak working set, written to the file
// named by KESTRUNE_PEAK_MEMORY_FILE when that is set.
void writePeakMemory() {
  const std::string name = EnvironmentValue("KESTRUNE_PEAK_MEMORY_FILE");
  if (name.empty())
    return;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    return;
  std::string text = Megabytes(static_cast<std::int64_t>(counters.PeakWorkingSetSize)) + "\n";
  ScopedFileHandle h(CreateFileW(Widen(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h)
    return;
  DWORD put = 0;
  WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

// --dry-run: what the update would fetch, the space it needs on each drive
// at its peak and the dropped files it would remove; nothing is created,
// locked, downloaded, installed or removed.
// Exit 1 when a drive lacks the space, as the update itself would stop.
int preview(const UpdateArgs& a, const Settings& settings) {
  if (auto ok = checkFolders(settings, false); !ok)
    return Report(ok.error());
  auto result = RunWithProgress<UpdatePreview>(
      ProgressStage::kPreparing,
      [&](const CancelToken& t, Reporter& r) { return PreviewUpdate(t, settings, a.full, r); });
  if (!result)
    return Report(result.error());
  Out(CountText(kFilesToUpdateText, result->plan.files));
  Out(Format(kToDownloadFormat, SizeText(result->plan.downloadBytes)));
  for (const auto& drive : result->drives)
    Out(Format(kPeakSpaceFormat, drive.drive, SizeText(drive.bytes)));
  // Files outside the list inside managed_paths: the run would remove them.
  for (const auto& rel : result->dropped)
    Out(Format(kDroppedWouldRemoveFormat, rel));
  if (!result->dropped.empty())
    Out(Format(kDroppedWouldCountFormat, static_cast<std::int64_t>(result->dropped.size())));
  if (auto ok = CheckSpace(result->drives); !ok)
    return Report(ok.error());
  return kExitOK;
}

int update(const Args& args) {
  UpdateArgs a;
  if (auto rc = parseArgs("update", args, a))
    return *rc;
  auto settings = loadRunSettings(a);
  if (!settings)
    return Report(settings.error());
  if (a.dryRun)
    return preview(a, *settings);
  if (auto ok = checkFolders(*settings, true); !ok)
    return Report(ok.error());
  std::string client = settings->Resolve(settings->Client.Directory);
  const bool clientExisted = isFolder(PathFromText(client));
  Reporter reporter;
  Operation<void> op(reporter);
  Status result;
  {
    ProgressView view(reporter, op);
    result = op.Start(ProgressStage::kPreparing, [&](const CancelToken& t, Reporter& r) {
      return Update(t, *settings, a.full, r);
    });
    if (result)
      result = op.Wait();
  }
  if (!clientExisted && isFolder(PathFromText(client)))
    Out("Создана папка клиента: " + client);
  writePeakMemory();
  if (!result)
    return Report(result.error());
  return kExitOK;
}

int verify(const Args& args) {
  UpdateArgs a;
  if (auto rc = parseArgs("verify", args, a))
    return *rc;
  auto settings = loadRunSettings(a);
  if (!settings)
    return Report(settings.error());
  if (auto ok = checkFolders(*settings, false); !ok)
    return Report(ok.error());
  Reporter reporter;
  Operation<VerifyReport> op(reporter);
  Result<VerifyReport> report = Fail(Error(""));
  {
    ProgressView view(reporter, op);
    if (auto started = op.Start(
            ProgressStage::kPreparing,
            [&](const CancelToken& t, Reporter& r) { return VerifyOnly(t, *settings, a.full, r); });
        !started) {
      return Report(started.error());
    }
    report = op.Wait();
  }
  if (!report)
    return Report(report.error());
  // As "sha256sum -c" and "git diff --exit-code": 1 when anything differs.
  auto client = PathFromText(settings->Resolve(settings->Client.Directory));
  std::int64_t count = 0;
  for (std::size_t i = 0; i < report->entries.size(); ++i) {
    if (!report->needsUpdate[i])
      continue;
    const std::string& path = report->entries[i].Path;
    bool missing = false;
    if (auto file = SecureJoin(client, path)) {
      auto st = StatFollow(*file);
      missing = !st && st.error().Is(Errc::kNotFound);
    }
    Out((missing ? "missing: " : "changed: ") + path);
    ++count;
  }
  Out(Format("%d of %d need an update", count, static_cast<std::int64_t>(report->entries.size())));
  return count == 0 ? kExitOK : kExitError;
}

const Registration r1(
    {"update",
     "update --settings SETS_CFG [--base DIR] [--cache DIR] [--public-key KEY.pub] "
     "[--full] [--limit-rate RATE] [--dry-run]",
     update, Group::kPlayer, "brings the game folder up to date"});
const Registration r2(
    {"verify",
     "verify --settings SETS_CFG [--base DIR] [--cache DIR] [--public-key KEY.pub] [--full]",
     verify, Group::kPlayer, "lists the files that need an update"});

}  // namespace
}  // namespace kestrune::cli
