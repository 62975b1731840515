// prune: removes archives nobody needs any more from the output folder and
// the publish targets (those no list of the last prune_keep_lists publishes
// names, unneeded for prune_grace_days), or with --dry-run lists them.
#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/base/format.h"
#include "core/patch/prune.h"

namespace kestrune::cli {
namespace {

int pruneCommand(const Args& input) {
  Args args = input;
  const TargetOptions targets = TakeTargetOptions(args);
  const bool dryRun = TakeFlag(args, "--dry-run");
  const bool remoteOnly = TakeFlag(args, "--remote-only");
  if (targets.missingValue)
    return MissingValueError("prune", "--target");
  if (auto unknown = UnknownOption(args); !unknown.empty())
    return UnknownOptionError("prune", unknown);
  if (args.size() != 1)
    return Usage("prune");
  auto settings = LoadAdminSettings(args[0], /*passwords=*/true);
  if (!settings)
    return Report(settings.error());
  auto choice = TargetChoiceOf(targets, *settings);
  if (!choice)
    return Report(choice.error());
  PruneOptions options;
  options.targets = *choice;
  options.dryRun = dryRun;
  options.local = !remoteOnly;
  auto result = RunWithProgress<PruneReport>(
      ProgressStage::kPreparing,
      [&](const CancelToken& t, Reporter& r) { return Prune(t, *settings, r, options); });
  if (!result)
    return Report(result.error());
  // The files themselves, one per line, for scripts (the log above counts them).
  for (const auto& place : result->places) {
    for (const auto& f : place.removed)
      Out(Format("%s: %s", place.name, f.path));
  }
  return kExitOK;
}

const Registration r(
    {"prune",
     "prune ADMIN_CFG [--dry-run] [--target N [--include-disabled]] "
     "[--remote-only]",
     pruneCommand, Group::kAdministrator, "removes archives no recent published list needs",
     "Removes from the output folder and every enabled target (or target N) the\n"
     "archives that none of the last prune_keep_lists lists published there names\n"
     "(nor the current link.csv) and that have not been needed for\n"
     "prune_grace_days days, so a player mid-update on an older list still finds\n"
     "its archives. --dry-run lists what would go and removes nothing;\n"
     "--remote-only leaves the output folder alone."});

}  // namespace
}  // namespace kestrune::cli
