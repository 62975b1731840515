// translate: shows a program text as a player in the given language sees it.
#include <algorithm>

#include "app/cli/cli.h"
#include "core/settings/player_message.h"
#include "core/settings/settings.h"
#include "core/settings/translations.h"

namespace kestrune::cli {
namespace {

int translateText(const Args& input) {
  Args args = input;
  const bool player = TakeFlag(args, "--player");
  if (auto unknown = UnknownOption(args); !unknown.empty() && args.size() != 2) {
    return UnknownOptionError("translate", unknown);
  }
  if (args.size() != 2)
    return Usage("translate");
  const std::string& language = args[0];
  // The window falls back to English for a code it does not know; asked
  // for one by name, the command says it does not know it.
  if (std::find(kSupportedLanguages.begin(), kSupportedLanguages.end(), language) ==
      kSupportedLanguages.end()) {
    return UsageError("translate", "неизвестный язык " + language + " (ru, en, uk, es, pt, el)");
  }
  if (auto loaded = loadTranslations(); !loaded)
    return Report(loaded.error());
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
                      Group::kDiagnostics, "a program text in one of the six languages", "",
                      /*freeText=*/true});

}  // namespace
}  // namespace kestrune::cli
