// The administrator's launcher builder and its inspection tools:
//   build-launcher ADMIN_CFG   builds the player launcher from the template,
//                              records its SHA-256 and size, saves admin.cfg
//                              and exports sets.cfg
//   trailer read EXE           the settings addresses and the fallback flag
//                              a launcher carries
//   icon make PNG OUT.ico      the seven-frame launcher icon of a PNG
#include "app/cli/cli.h"
#include "core/base/utf.h"
#include "core/launcher/distribution.h"
#include "core/launcher/icon.h"
#include "core/launcher/trailer.h"
#include "core/platform/atomic_file.h"
#include "core/settings/config_template.h"

namespace kestrune::cli {
namespace {

// Takes exactly one argument, the admin.cfg path, made absolute before the settings are loaded.
int buildLauncher(const Args& args) {
  if (args.size() != 1)
    return Usage("build-launcher");
  auto path = absoluteConfigPath(args[0]);
  if (!path)
    return Report(path.error());
  auto settings = LoadSettings(*path);
  if (!settings)
    return Report(settings.error());
  // Everything printed below is read from settings after PrepareDistribution ran on them: the
  // launcher's output path, version, SHA-256, size and the sets.cfg path.
  auto built = PrepareDistribution(*settings);
  if (!built)
    return Report(built.error());
  // A warning does not stop the build; it goes to stderr and the command still exits with kExitOK.
  if (!built->warning.empty())
    Err("предупреждение: " + built->warning);
  Out("launcher " + settings->Resolve(settings->Launcher.Output));
  Out("launcher_version " + settings->SelfUpdate.Version);
  Out("launcher_sha256 " + settings->SelfUpdate.SHA256);
  Out("launcher_size " + std::to_string(settings->SelfUpdate.Size));
  Out("sets.cfg " + settings->Resolve(settings->Launcher.PublicSettingsPath));
  return kExitOK;
}

int trailer(const Args& args) {
  // "read" is the only subcommand; anything else prints the usage line.
  if (args.size() != 2 || args[0] != "read")
    return Usage("trailer");
  auto bootstrap = ReadLauncherBootstrap(PathFromText(args[1]));
  if (!bootstrap)
    return Report(bootstrap.error());
  // Prints each settings address, then the fallback flag as "true" or "false", then each public
  // key in Base64.
  for (const auto& url : bootstrap->urls)
    Out("settings_url=" + url);
  Out(std::string("http_fallback=") + (bootstrap->httpFallback ? "true" : "false"));
  for (const auto& key : bootstrap->keys)
    Out("public_key=" + key.Base64());
  return kExitOK;
}

int icon(const Args& args) {
  if (args.size() != 3 || args[0] != "make")
    return Usage("icon");
  auto ico = LauncherIconFromPNG(PathFromText(args[1]));
  if (!ico)
    return Report(ico.error());
  // The PNG is checked for a warning only after the icon was made. A warning is printed but does
  // not stop the write.
  if (auto warning = LauncherIconWarning(PathFromText(args[1])); !warning.empty())
    Err("предупреждение: " + warning);
  // AtomicReplace lets an existing OUT.ico be replaced.
  if (auto ok = atomicWrite(PathFromText(args[2]), *ico, kModePublic, AtomicReplace); !ok) {
    return Report(ok.error());
  }
  return kExitOK;
}

const Registration r1({"build-launcher", "build-launcher ADMIN_CFG", buildLauncher,
                       Group::kAdministrator,
                       "builds the player launcher, records its digest, exports sets.cfg"});
const Registration r2({"trailer", "trailer read EXE", trailer, Group::kDiagnostics,
                       "the settings addresses a player launcher carries"});
const Registration r3({"icon", "icon make PNG OUT.ico", icon, Group::kAdministrator,
                       "the seven-frame launcher icon of a PNG"});

}  // namespace
}  // namespace kestrune::cli
