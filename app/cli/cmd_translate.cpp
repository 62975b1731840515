// translate: shows a program text as a player in the given language sees it.
#include "app/cli/cli.h"
#include "core/settings/player_message.h"
#include "core/settings/settings.h"
#include "core/settings/translations.h"

namespace kestrune::cli {
namespace {

int translateText(const Args& input) {
  Args args = input;
  const bool player = TakeFlag(args, "--player");
  if (args.size() != 2) return Usage("translate");
  if (auto loaded = loadTranslations(); !loaded) return Report(loaded.error());
  const std::string& language = args[0];
  std::string text = translate(language, args[1]);
  if (player) {
    // The window hands PlayerMessage settings whose language is the one the
    // message was translated into.
    Settings settings = Defaults();
    settings.Language = language;
    text = PlayerMessage(text, settings);
  }
  Out(text);
  return kExitOK;
}

const Registration r({"translate", "translate [--player] LANG TEXT", translateText,
    Group::kDiagnostics, "a program text in one of the six languages"});

}  // namespace
}  // namespace kestrune::cli
