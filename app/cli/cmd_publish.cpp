// publish: uploads the packed patch (archives, then link.csv) to the enabled
// publish targets of admin.cfg, or to one target.
#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/publisher.h"

namespace kestrune::cli {
namespace {

int publishCommand(const Args& input) {
  Args args = input;
  std::string target;
  bool missing = false;
  TakeOption(args, "--target", target, missing);
  if (missing || args.size() != 1)
    return Usage("publish");
  auto settings = LoadAdminSettings(args[0], /*passwords=*/true);
  if (!settings)
    return Report(settings.error());
  int only = 0;
  if (!target.empty()) {
    auto n = ParseTargetNumber(target, *settings);
    if (!n)
      return Report(n.error());
    only = *n;
  }
  auto entries = LoadManifest(PathFromText(settings->Resolve(settings->Packer.ManifestPath)));
  if (!entries) {
    return Report(
        Errorf("не удалось прочитать link.csv; сначала создайте патч: %w", entries.error()));
  }
  auto result = RunWithProgress<bool>(ProgressStage::kPublishing,
                                      [&](const CancelToken& t, Reporter& r) -> Result<bool> {
                                        if (auto s = Publish(t, *settings, *entries, r, only); !s)
                                          return Fail(s.error());
                                        return true;
                                      });
  if (!result)
    return Report(result.error());
  return kExitOK;
}

const Registration r({"publish", "publish ADMIN_CFG [--target N]", publishCommand,
                      Group::kAdministrator, "uploads the packed patch, link.csv last"});

}  // namespace
}  // namespace kestrune::cli
