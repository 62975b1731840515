// stamp EXE VERSION: writes a release version into a player launcher.
// stamp --read EXE: prints the version an executable carries.
#include "app/cli/cli.h"
#include "core/base/utf.h"
#include "core/launcher/version_stamp.h"
#include "core/platform/atomic_file.h"
#include "core/platform/files.h"

namespace kestrune::cli {
namespace {

// Launcher templates above this size are refused by the builder as well.
constexpr std::int64_t kMaxExecutableBytes = 67'108'864;

int stamp(const Args& input) {
  Args args = input;
  bool read = TakeFlag(args, "--read");
  if (read) {
    if (args.size() != 1)
      return Usage("stamp");
    auto version = ReadLauncherVersion(PathFromText(args[0]));
    if (!version)
      return Report(version.error());
    Out(*version);
    return kExitOK;
  }
  if (args.size() != 2)
    return Usage("stamp");
  auto path = PathFromText(args[0]);
  auto image = ReadFileBytes(path, kMaxExecutableBytes);
  if (!image)
    return Report(image.error());
  if (auto s = stampLauncherVersion(*image, args[1]); !s)
    return Report(s.error());
  // Replaced in one rename: an interrupted stamp leaves the old executable.
  if (auto s = atomicWrite(path, *image, kModeExecutable, AtomicReplace); !s) {
    return Report(s.error());
  }
  Out("stamped " + args[1]);
  return kExitOK;
}

const Registration r({"stamp", "stamp EXE VERSION | stamp --read EXE", stamp, Group::kAdministrator,
                      "writes or reads the release version of a player launcher"});

}  // namespace
}  // namespace kestrune::cli
