// The administrator's settings as the publishing commands use them: admin.cfg
// read and validated, and the stored publish passwords filled in.
#pragma once

#include <string_view>

#include "app/cli/cli.h"
#include "core/base/error.h"
#include "core/patch/publisher.h"
#include "core/settings/settings.h"

namespace kestrune::cli {

// Reads admin.cfg. With `passwords`, fills the targets' stored passwords; a
// store that cannot be read is reported on stderr and the targets fall back
// to their password environment variables.
Result<Settings> LoadAdminSettings(std::string_view path, bool passwords);

// The publish target whose number N (of the ftp.N.* keys) the user wrote,
// or the message that admin.cfg has no such target.
Result<int> ParseTargetNumber(std::string_view text, const Settings& settings);

// "--target N" and "--include-disabled" as a command took them.
struct TargetOptions {
  std::string number;  // "" for every enabled target
  bool includeDisabled = false;
  bool missingValue = false;  // "--target" came without its number
};
TargetOptions TakeTargetOptions(Args& args);

// The targets an administrator's command works on: every enabled one, or
// the one the options number, switched off or not as they say.
Result<TargetChoice> TargetChoiceOf(const TargetOptions& options, const Settings& settings);

}  // namespace kestrune::cli
