/*
 * Checks how Settings turns its link, text and notice records into what the launcher shows and in
 * which language. VisibleLinks keeps screen order, trims addresses and drops blank ones, taking
 * captions from the record of the effective language. LauncherText and Attention fall back to
 * built-in translated texts when a record is missing or incomplete. The last test runs the
 * command-line program and compares what its translate command prints and returns.
 */
#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/settings/texts.h"
#include "core/settings/translations.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Reduces links to their Name fields so order can be compared in one expectation.
std::vector<std::string> names(const std::vector<Link>& links) {
  std::vector<std::string> out;
  for (const auto& l : links)
    out.push_back(l.Name);
  return out;
}

TEST(VisibleLinks, FollowScreenOrderAndSkipBlankAddresses) {
  Settings s = Defaults();
  s.Language = "en";
  s.Links.Telegram = "https://t.example/chan";
  // Surrounding blanks are trimmed from the address, and an address of only blanks and a tab
  // counts as unset.
  s.Links.Registration = "  https://reg.example/new  ";
  s.Links.Account = " \t ";
  auto links = s.VisibleLinks();
  // The link set first comes second: order follows the screen, not the order of assignment.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].Name, "registration");
  EXPECT_EQ(links[0].Label, "Registration");
  EXPECT_EQ(links[0].URL, "https://reg.example/new");
  EXPECT_EQ(links[1].Name, "telegram");
  EXPECT_EQ(links[1].Label, "Telegram");
  EXPECT_EQ(links[1].URL, "https://t.example/chan");

  s.Links.Account = "https://acc";
  s.Links.Community = "https://com";
  s.Links.Support = "https://sup";
  s.Links.DiscordSupport = "https://dis";
  EXPECT_EQ(names(s.VisibleLinks()),
            (std::vector<std::string>{"registration", "account", "community", "telegram", "support",
                                      "discord_support"}));
  // The Links record alone gives the Russian captions.
  auto russian = s.Links.Visible();
  // Links.Visible alone gives captions in Russian, the source language; with no addresses in the
  // defaults it shows nothing.
  ASSERT_EQ(russian.size(), 6u);
  EXPECT_EQ(russian[1].Label, "Личный Кабинет");
  EXPECT_EQ(russian[5].Label, "Discord Поддержка");
  EXPECT_TRUE(Defaults().Links.Visible().empty());
}

TEST(VisibleLinks, CaptionsComeFromTheLanguageRecordWithoutFallback) {
  Settings s = Defaults();
  s.Links.DiscordSupport = "https://d";
  s.Links.Support = "https://s";
  s.Language = "el";
  s.LinkTexts["el"].DiscordSupport = "Discord";
  // An empty caption in the language record stays empty; no built-in caption replaces it.
  s.LinkTexts["el"].Support = "";
  auto links = s.VisibleLinks();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].Label, "");  // configured empty: no default caption
  EXPECT_EQ(links[1].Label, "Discord");

  // A language without a record uses the translated built-in captions.
  s.LinkTexts.erase("el");
  // With the record gone, the built-in captions translated into Greek are used.
  links = s.VisibleLinks();
  EXPECT_EQ(links[0].Label, "Υποστήριξη");
  EXPECT_EQ(links[1].Label, "Υποστήριξη Discord");

  // "auto", empty and unknown languages count as en.
  for (const char* language : {"auto", "", "xx"}) {
    s.Language = language;
    s.LinkTexts.erase("xx");
    s.LinkTexts["en"].Support = "Help desk";
    // auto and empty read the en record and show Help desk; xx, with no record of its own, gets
    // the built-in English caption instead.
    EXPECT_EQ(s.VisibleLinks()[0].Label, std::string(language) == "xx" ? "Support" : "Help desk")
        << language;
  }
}

TEST(DefaultLinkText, IsTheTranslatedCaptionsAndMatchesTheDefaults) {
  const Settings defaults = Defaults();
  const auto all = DefaultLinkTexts();
  // One entry per supported language, each equal to the captions in Defaults; an unknown code gets
  // English.
  ASSERT_EQ(all.size(), 6u);
  for (std::string_view code : kSupportedLanguages) {
    const LinkText& want = defaults.LinkTexts.at(std::string(code));
    const LinkText got = defaultLinkText(code);
    SCOPED_TRACE(std::string(code));
    EXPECT_EQ(got.Registration, want.Registration);
    EXPECT_EQ(got.Account, want.Account);
    EXPECT_EQ(got.Community, want.Community);
    EXPECT_EQ(got.Telegram, want.Telegram);
    EXPECT_EQ(got.Support, want.Support);
    EXPECT_EQ(got.DiscordSupport, want.DiscordSupport);
    EXPECT_EQ(all.at(std::string(code)).Account, want.Account);
  }
  EXPECT_EQ(defaultLinkText("xx").Account, "Account");
}

TEST(LauncherText, UsesTheLanguageRecordAsItStands) {
  Settings s = Defaults();
  s.Language = "ru";
  // Brace order is Subtitle, NewsTitle, NewsText, as the expectations below show.
  s.Texts["ru"] = {"", "Привет", "Текст"};
  auto t = s.LauncherText();
  EXPECT_EQ(t.Subtitle, "");  // empty stays empty
  EXPECT_EQ(t.NewsTitle, "Привет");
  EXPECT_EQ(t.NewsText, "Текст");

  // The pt record is untouched, so the default Portuguese subtitle appears.
  s.Language = "pt";
  EXPECT_EQ(s.LauncherText().Subtitle, "Seu mundo. Sua aventura.");
}

TEST(LauncherText, FallsBackToBuiltInTexts) {
  Settings s = Defaults();
  s.Texts.erase("en");
  // A change to another language's record must not leak into the English fallback.
  s.Texts["ru"].Subtitle = "changed";
  for (const char* language : {"auto", ""}) {
    s.Language = language;
    auto t = s.LauncherText();
    EXPECT_EQ(t.Subtitle, "Your world. Your adventure.");
    EXPECT_EQ(t.NewsTitle, "Welcome");
    EXPECT_EQ(t.NewsText, "Check for updates before entering the game.");
  }
  s.Texts.erase("uk");
  s.Language = "uk";
  EXPECT_EQ(s.LauncherText().NewsTitle, "Ласкаво просимо");
  s.Language = "xx";
  EXPECT_EQ(s.LauncherText().NewsTitle, "Welcome");
}

TEST(Attention, IsNeverEmpty) {
  Settings s = Defaults();
  s.Language = "es";
  // A notice with an empty text is replaced whole, its title included, and an empty title does the
  // same: only a record with both fields is used.
  s.Notices["es"] = {"Aviso", ""};
  auto n = s.Attention();
  EXPECT_EQ(n.Title, "¡ATENCIÓN!");
  EXPECT_EQ(n.Text.substr(0, 22), "Si el lanzador se cier");

  s.Notices["es"] = {"", "Texto"};
  EXPECT_EQ(s.Attention().Title, "¡ATENCIÓN!");
  EXPECT_NE(s.Attention().Text, "Texto");

  s.Notices["es"] = {"Aviso", "Texto"};
  EXPECT_EQ(s.Attention().Title, "Aviso");
  EXPECT_EQ(s.Attention().Text, "Texto");

  // With no notices at all, the built-in title follows the language and an unknown code gets
  // English.
  s.Notices.clear();
  s.Language = "auto";
  EXPECT_EQ(s.Attention().Title, "ATTENTION!");
  s.Language = "el";
  EXPECT_EQ(s.Attention().Title, "ΠΡΟΣΟΧΗ!");
  s.Language = "xx";
  EXPECT_EQ(s.Attention().Title, "ATTENTION!");
}

TEST(EffectiveLanguage, AutoAndEmptyCountAsEnglish) {
  Settings s = Defaults();
  // The language Defaults sets yields en.
  EXPECT_EQ(effectiveLanguage(s), "en");
  s.Language = "";
  EXPECT_EQ(effectiveLanguage(s), "en");
  s.Language = "uk";
  EXPECT_EQ(effectiveLanguage(s), "uk");
}

// The command line shows what a player sees.
TEST(TranslateCommand, PrintsTheTranslationAndHidesAddresses) {
  // Arguments, the expected exit code and the expected standard output.
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out;
  } cases[] = {
      {{"translate", "en", "Готово"}, 0, "Done\n"},
      {{"translate", "uk", "{0} МБ"}, 0, "{0} МіБ\n"},
      {{"translate", "en", "строка 7: недопустимый параметр title"},
       0,
       "Line 7: invalid setting title\n"},
      {{"translate", "ru", "Готово"}, 0, "Готово\n"},
      {{"translate", "--player", "en", "не удалось получить sets.cfg: https://h.example/sets.cfg"},
       0,
       "Could not load sets.cfg: [server address]\n"},
      {{"translate", "el", "--player", "Обновлён: system.ini, 10.0.0.1:21"},
       0,
       "Ενημερώθηκε: system.ini, [διεύθυνση διακομιστή]\n"},
      {{"translate", "en"}, 2, ""},
  };
  // --player may come before or after the language and also hides addresses; a missing text gives
  // exit code 2 and prints nothing.
  for (const auto& c : cases) {
    auto r = test::RunProgram("kestrune-cli.exe", c.args);
    // Standard error is added to the failure message to show why the exit code differed.
    EXPECT_EQ(r.exit_code, c.exit) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

}  // namespace
}  // namespace kestrune
