/*
 * Reads and checks admin.cfg for the administrator's commands and turns "--target N" into the set
 * of targets a command works on. LoadAdminSettings makes the path absolute, reads the file and
 * parses it as a non-public settings file, then optionally fills the stored passwords. A command
 * first takes its options with TakeTargetOptions, loads the settings, and only then calls
 * TargetChoiceOf, because the target number can only be checked against the targets the settings
 * hold.
 */
#include "app/cli/admin_settings.h"

#include <charconv>

#include "app/cli/cli.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/secrets.h"
#include "core/settings/config_reader.h"
#include "core/settings/config_template.h"

namespace kestrune::cli {

Result<Settings> LoadAdminSettings(std::string_view path, bool passwords) {
  auto full = absoluteConfigPath(path);
  if (!full)
    return Fail(full.error());
  auto data = readConfigFile(PathFromText(*full));
  if (!data)
    return Fail(data.error());
  auto settings = parseConfig(*full, *data, /*isPublic=*/false);
  if (!settings)
    return Fail(settings.error());
  if (passwords) {
    // A store that cannot be read does not fail the load: it is reported, and every target's
    // Password is emptied so no password from that load is kept.
    if (auto s = loadSecrets(*settings); !s) {
      Err(s.error().message());
      for (auto& t : settings->Packer.Targets)
        t.Password.clear();
    }
  }
  return settings;
}

Result<int> ParseTargetNumber(std::string_view text, const Settings& settings) {
  int n = 0;
  // The whole text must be a number from 1 to the target count. With two targets, "2" passes,
  // while "3", "0", "-1", "2x" (end stops short) and an out-of-range value (ec is set) all fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 ||
      static_cast<std::size_t>(n) > settings.Packer.Targets.size()) {
    return Failf("нет цели публикации ftp.%s в admin.cfg", text);
  }
  return n;
}

TargetOptions TakeTargetOptions(Args& args) {
  TargetOptions o;
  TakeOption(args, "--target", o.number, o.missingValue);
  o.includeDisabled = TakeFlag(args, "--include-disabled");
  return o;
}

Result<TargetChoice> TargetChoiceOf(const TargetOptions& options, const Settings& settings) {
  TargetChoice choice;
  choice.includeDisabled = options.includeDisabled;
  // With no number given, `only` keeps its default and the choice covers every target the flags
  // allow.
  if (!options.number.empty()) {
    auto n = ParseTargetNumber(options.number, settings);
    if (!n)
      return Fail(n.error());
    choice.only = *n;
  }
  return choice;
}

}  // namespace kestrune::cli
