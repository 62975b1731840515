// The player launcher's self-update, step by step, for scripts:
//   self-update check EXE [--force]    what the launcher at EXE would decide
//                                      after loading its settings
//   self-update prepare EXE [--force]  downloads, checks and stages the
//                                      announced release for EXE and prints
//                                      the plan; the helper is not started
//                                      (the launcher's next start removes an
//                                      unused stage)
// --force clears a recorded failure first, as "Проверить обновления" does.
#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/base/utf.h"
#include "core/launcher/self_update.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_stamp.h"
#include "core/net/remote_settings.h"
#include "core/platform/files.h"
#include "core/update/operation.h"

namespace kestrune::cli {
namespace {

struct Checked {
  std::filesystem::path exe;
  std::filesystem::path profile;
  Settings settings;
  bool needed = false;
  std::optional<std::string> failure;  // a recorded failure that blocks the release
};

// Loads the settings of the launcher at `exe` as it loads them itself and
// decides as it would.
Result<Checked> check(const std::string& exeText, bool forced) {
  Checked out;
  auto exe = AbsolutePath(PathFromText(exeText));
  if (!exe)
    return Fail(exe.error());
  out.exe = *exe;
  auto running = ReadLauncherVersion(out.exe);
  if (!running)
    return Fail(running.error());
  auto bootstrap = ReadLauncherBootstrap(out.exe);
  if (!bootstrap)
    return Fail(bootstrap.error());
  auto profile = LauncherProfile(out.exe, bootstrap->urls.front());
  if (!profile)
    return Fail(profile.error());
  out.profile = *profile;
  auto loaded = LoadLauncherSettingsFromURLs(CancelToken(), bootstrap->urls, out.exe, *profile,
                                             bootstrap->httpFallback, bootstrap->keys);
  if (!loaded)
    return Fail(loaded.error());
  for (const auto& warning : loaded->warnings)
    Err("предупреждение: " + warning);
  out.settings = std::move(loaded->settings);
  const LauncherRelease& release = out.settings.SelfUpdate;
  out.needed = NeedsLauncherUpdate(out.settings, *running);
  Out("version " + *running);
  Out("launcher_version " + release.Version);
  Out(std::string(bootstrap->keys.empty() ? "verified_https " : "verified_signature ") +
      (release.Verified ? "true" : "false"));
  Out(std::string("update ") + (out.needed ? "needed" : "none"));
  if (out.needed) {
    if (forced)
      ClearLauncherUpdateFailure(out.profile);
    else
      out.failure = LauncherUpdateFailure(out.profile, release.SHA256);
    if (out.failure)
      Out("failure " + *out.failure);
  }
  return out;
}

int selfUpdate(const Args& input) {
  Args args = input;
  const bool forced = TakeFlag(args, "--force");
  if (auto unknown = UnknownOption(args); !unknown.empty())
    return UnknownOptionError("self-update", unknown);
  if (args.size() != 2 || (args[0] != "check" && args[0] != "prepare"))
    return Usage("self-update");
  auto checked = check(args[1], forced);
  if (!checked)
    return Report(checked.error());
  if (args[0] == "check" || !checked->needed)
    return kExitOK;
  if (checked->failure) {
    Err(LauncherUpdateWarning(checked->settings.SelfUpdate.Version));
    return kExitError;
  }
  Reporter reporter;
  Operation<LauncherReplacement> op(reporter);
  Result<LauncherReplacement> plan = Fail(Error(""));
  {
    ProgressView view(reporter, op);
    auto started = op.Start(ProgressStage::kLauncherUpdate, [&](const CancelToken& t, Reporter& r) {
      return PrepareLauncherReplacement(t, checked->settings, checked->exe, checked->profile, r);
    });
    plan = started ? op.Wait() : Result<LauncherReplacement>(Fail(started.error()));
  }
  if (!plan) {
    Err(LauncherUpdateWarning(checked->settings.SelfUpdate.Version));
    return Report(plan.error());
  }
  Out("target " + plan->Target);
  Out("stage " + plan->Stage);
  Out("helper " + plan->Helper);
  return kExitOK;
}

const Registration r({"self-update", "self-update check|prepare EXE [--force]", selfUpdate,
                      Group::kPlayer,
                      "the launcher self-update decision, or its download and staging"});

}  // namespace
}  // namespace kestrune::cli
