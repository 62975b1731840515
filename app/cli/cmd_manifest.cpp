// manifest check FILE: reads a link.csv as the update run would.
#include "app/cli/cli.h"
#include "core/base/utf.h"
#include "core/update/manifest.h"

namespace kestrune::cli {
namespace {

int manifest(const Args& args) {
  if (args.size() != 2 || args[0] != "check")
    return Usage("manifest");
  auto entries = LoadManifest(PathFromText(args[1]));
  if (!entries)
    return Report(entries.error());
  Out(std::to_string(entries->size()) + " entries");
  return kExitOK;
}

const Registration r({"manifest", "manifest check FILE", manifest, Group::kAdministrator,
                      "reads and checks a link.csv"});

}  // namespace
}  // namespace kestrune::cli
