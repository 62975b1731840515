// test-target and list-remote: the connection test and the remote folder
// listing of one publish target. Only the result goes to stdout, so that a
// script can read it; the log of the connection goes to stderr.
#include "app/cli/admin_settings.h"
#include "app/cli/cli.h"
#include "app/cli/progress_view.h"
#include "core/base/format.h"
#include "core/patch/remote_fs.h"

namespace kestrune::cli {
namespace {

int testTarget(const Args& args) {
  if (args.size() != 2)
    return Usage("test-target");
  auto settings = LoadAdminSettings(args[0], /*passwords=*/true);
  if (!settings)
    return Report(settings.error());
  auto number = ParseTargetNumber(args[1], *settings);
  if (!number)
    return Report(number.error());
  const int n = *number;
  auto result = RunWithProgress<bool>(
      ProgressStage::kConnecting,
      [&](const CancelToken& t, Reporter&) -> Result<bool> {
        if (auto s = TestTarget(t, *settings, n); !s)
          return Fail(s.error());
        return true;
      },
      LogLines::kStderr);
  if (!result)
    return Report(result.error());
  Out("ok");
  return kExitOK;
}

int listRemote(const Args& args) {
  if (args.size() != 3)
    return Usage("list-remote");
  auto settings = LoadAdminSettings(args[0], /*passwords=*/true);
  if (!settings)
    return Report(settings.error());
  auto number = ParseTargetNumber(args[1], *settings);
  if (!number)
    return Report(number.error());
  const int n = *number;
  auto items = RunWithProgress<std::vector<RemoteItem>>(
      ProgressStage::kConnecting,
      [&](const CancelToken& t, Reporter& r) -> Result<std::vector<RemoteItem>> {
        r.Set([](Progress& p) { p.Stage = ProgressStage::kListingServer; });
        return ListRemote(t, *settings, args[2], n);
      },
      LogLines::kStderr);
  if (!items)
    return Report(items.error());
  for (const auto& item : *items)
    Out(item.Name + "/");
  return kExitOK;
}

const Registration r1({"test-target", "test-target ADMIN_CFG N", testTarget, Group::kAdministrator,
                       "connects to publish target N and logs in"});
const Registration r2({"list-remote", "list-remote ADMIN_CFG N DIR", listRemote,
                       Group::kAdministrator, "lists the folders in DIR on publish target N"});

}  // namespace
}  // namespace kestrune::cli
