// publish: uploads the packed patch (the archives a target lacks, then
// link.csv) to the enabled publish targets of admin.cfg, or to one target.
#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/publisher.h"

namespace kestrune::cli {
namespace {

// Parses the arguments, loads admin.cfg with its passwords and resolves which targets to publish
// to. It then runs Publish under a progress view; any failure returns at once through Report,
// Usage or the option error helpers.
int publishCommand(const Args& input) {
  Args args = input;
  // The target options are taken out of the arguments before UnknownOption runs, so --target and
  // --include-disabled are not reported as unknown.
  const TargetOptions targets = TakeTargetOptions(args);
  if (targets.missingValue)
    return MissingValueError("publish", "--target");
  if (auto unknown = UnknownOption(args); !unknown.empty())
    return UnknownOptionError("publish", unknown);
  // Once the options are removed, exactly one argument must remain: the admin.cfg path.
  if (args.size() != 1)
    return Usage("publish");
  auto settings = LoadAdminSettings(args[0], /*passwords=*/true);
  if (!settings)
    return Report(settings.error());
  // TargetChoiceOf checks the --target choice against the loaded settings, so an invalid choice
  // fails here, before any upload starts.
  auto choice = TargetChoiceOf(targets, *settings);
  if (!choice)
    return Report(choice.error());
  auto result = RunWithProgress<PublishSummary>(
      ProgressStage::kPublishing,
      [&](const CancelToken& t, Reporter& r) { return Publish(t, *settings, r, *choice); });
  // The PublishSummary is only checked for failure; the command prints nothing from it itself.
  if (!result)
    return Report(result.error());
  return kExitOK;
}

const Registration r({"publish", "publish ADMIN_CFG [--target N [--include-disabled]]",
                      publishCommand, Group::kAdministrator,
                      "uploads the archives a target lacks, then link.csv; --target N publishes "
                      "to one target, a switched-off one only with --include-disabled",
                      "With chunk_store=true in admin.cfg the patch also holds the chunk store\n"
                      "(chunks/ and indexes/ beside the archives): the chunks and indexes a\n"
                      "target lacks go up with the archives, before link.csv, and the summary\n"
                      "counts them apart."});

}  // namespace
}  // namespace kestrune::cli
