/*
 * Splits the input into a hosts line and a server text, then for each of three languages
 * translates the text and builds a player message from it. Well-formed UTF-8 must stay well-formed
 * through both steps, and no complete address may be left in the shown text.
 */
#include "core/base/utf.h"
#include "core/settings/player_message.h"
#include "core/settings/settings.h"
#include "core/settings/translations.h"
#include "core/settings/urls.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string PlayerMessages(std::string_view input) {
  // Static, so the table loads once per process; if it fails, every input reports it.
  static const bool loaded = bool(loadTranslations());
  if (!loaded)
    return "the translation table does not load";
  std::size_t lf = input.find('\n');
  std::string_view hosts = input.substr(0, lf);
  // With no LF the whole input is the hosts line and the text is empty.
  std::string_view text = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);

  Settings s = Defaults();
  s.Hosts = SplitHosts(hosts);
  const bool wellFormed = validUTF8(text);
  for (std::string_view language : {"en", "ru", "el"}) {
    s.Language = std::string(language);
    std::string translated = translate(language, text);
    if (wellFormed && !validUTF8(translated))
      return "translation broke a UTF-8 sequence";
    std::string shown = PlayerMessage(translated, s, {"https://settings.example.net/sets.cfg"});
    if (wellFormed && !validUTF8(shown))
      return "hiding addresses broke a UTF-8 sequence";
    if (auto left = findAddressURL(shown, 0))
      return "a complete address is still shown: " +
             shown.substr(left->begin, left->end - left->begin);
  }
  return {};
}

}  // namespace kestrune::fuzz
