// The texts of the launcher's main page in the player's language: subtitle,
// greeting, warning and the captions of the link buttons. The operations on
// Settings and Links themselves are declared with those records.
#pragma once

#include <string>
#include <string_view>

#include "core/settings/settings.h"

namespace kestrune {

// The language a record's texts are shown in: its Language, except that
// "auto" and an empty value count as en (the window replaces "auto" by the
// Windows display language when it takes over loaded settings).
std::string effectiveLanguage(const Settings& settings);

// The built-in captions of the six link buttons in a language: the Russian
// captions translated.
LinkText defaultLinkText(std::string_view language);

// defaultLinkText for every supported language.
LanguageMap<LinkText> DefaultLinkTexts();

}  // namespace kestrune
