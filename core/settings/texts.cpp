/*
 * Picks the main-page texts and link-button captions for the effective language. kButtons maps
 * each button to member pointers into Links and LinkText, so Visible and VisibleLinks walk one
 * table in screen order. A language record in the settings wins; otherwise the built-in record
 * from a single Defaults() copy is used, with en for an unknown language. VisibleLinks takes the
 * Russian-captioned buttons from Links::Visible and then swaps each label for the language's
 * caption.
 */
#include "core/settings/texts.h"

#include <array>

#include "core/base/text.h"
#include "core/settings/translations.h"
#include "core/settings/urls.h"

namespace kestrune {

namespace {

// The link buttons in screen order, which differs from the field order of
// Links: key prefix, Russian caption, address field and caption field.
struct Button {
  std::string_view name;
  std::string_view caption;
  std::string Links::*url;
  std::string LinkText::*label;
};
constexpr std::array<Button, 6> kButtons = {{
    {"registration", "Регистрация", &Links::Registration, &LinkText::Registration},
    {"account", "Личный Кабинет", &Links::Account, &LinkText::Account},
    {"community", "Сообщество", &Links::Community, &LinkText::Community},
    {"telegram", "Телеграм", &Links::Telegram, &LinkText::Telegram},
    {"support", "Поддержка", &Links::Support, &LinkText::Support},
    {"discord_support", "Discord Поддержка", &Links::DiscordSupport, &LinkText::DiscordSupport},
}};

// The built-in per-language records, made once.
const Settings& builtIn() {
  // Defaults() runs once, on the first call; the function-local static makes that initialization
  // thread-safe.
  static const Settings defaults = Defaults();
  return defaults;
}

// The built-in record of a language, or the en one for a language that is
// not supported.
template <class T>
const T& builtInFor(const LanguageMap<T>& map, const std::string& language) {
  auto at = map.find(language);
  // at() throws std::out_of_range if the built-in map has no en record.
  return at != map.end() ? at->second : map.at("en");
}

}  // namespace

std::string effectiveLanguage(const Settings& settings) {
  // Other values are returned unchecked, so an unsupported code reaches builtInFor and gets en.
  if (settings.Language.empty() || settings.Language == kAutoLanguage)
    return "en";
  return settings.Language;
}

LinkText defaultLinkText(std::string_view language) {
  LinkText text;
  for (const auto& button : kButtons)
    text.*button.label = translate(language, button.caption);
  return text;
}

LanguageMap<LinkText> DefaultLinkTexts() {
  LanguageMap<LinkText> map;
  for (std::string_view code : kSupportedLanguages)
    map[std::string(code)] = defaultLinkText(code);
  return map;
}

std::vector<Link> Links::Visible() const {
  std::vector<Link> out;
  for (const auto& button : kButtons) {
    // A whitespace-only address counts as empty and hides its button.
    std::string url = TrimSpace(this->*button.url);
    if (!url.empty())
      out.push_back({std::string(button.name), std::string(button.caption), url});
  }
  return out;
}

kestrune::LauncherText Settings::LauncherText() const {
  const std::string language = effectiveLanguage(*this);
  // A configured record is returned whole, even when some of its fields are empty.
  if (auto at = Texts.find(language); at != Texts.end())
    return at->second;
  return builtInFor(builtIn().Texts, language);
}

News Settings::Attention() const {
  const std::string language = effectiveLanguage(*this);
  // Both parts must be non-empty: a record with only a title gives the built-in warning.
  if (auto at = Notices.find(language);
      at != Notices.end() && !at->second.Title.empty() && !at->second.Text.empty()) {
    return at->second;
  }
  return builtInFor(builtIn().Notices, language);
}

std::vector<Link> Settings::VisibleLinks() const {
  const std::string language = effectiveLanguage(*this);
  auto configured = LinkTexts.find(language);
  // A configured LinkText is used whole, so an empty caption in it shows as an empty label.
  const LinkText captions =
      configured != LinkTexts.end() ? configured->second : defaultLinkText(language);
  std::vector<Link> links = Links.Visible();
  for (auto& link : links) {
    for (const auto& button : kButtons) {
      if (link.Name == button.name)
        link.Label = captions.*button.label;
    }
  }
  return links;
}

}  // namespace kestrune
