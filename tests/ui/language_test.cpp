// The language selector's choice: recorded in the combo box's notification,
// applied by the deferred pass, saved to the player's preferences and shown
// at once by a rebuild in the new language.
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/settings/translations.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_fixture.h"
#include "ui/page.h"

namespace kestrune::ui::test {
namespace {

constexpr int kSelEndOk = 9;  // CBN_SELENDOK

class LanguageChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loadTranslations());
    h.create(true, serverSettings());
  }
  // Settings that came from the server: a save writes the preferences.
  Settings serverSettings() {
    Settings s = LoadedSettings();
    s.Language = "ru";
    s.Remote = true;
    s.File = PathText(dir / "preferences.cfg");
    return s;
  }
  void choose(int index, int code = kSelEndOk) {
    h.host.languageIndex = index;
    h.app->onCommandMessage(kLanguage, code, h.view().controls.at(kLanguage));
  }
  kestrune::test::TempDir dir;
  Harness h;
};

TEST_F(LanguageChoice, EnglishIsSavedAndTheCaptionsChangeAtOnce) {
  EXPECT_EQ(h.host.captions.at(kPlay), "ИГРАТЬ");
  int builds = h.host.builds;
  choose(LanguageIndex("en"));
  // Nothing happens inside the notification itself.
  EXPECT_EQ(h.view().s.Language, "ru");
  h.pump();
  EXPECT_EQ(h.view().s.Language, "en");
  EXPECT_EQ(h.host.builds, builds + 1);
  EXPECT_EQ(h.host.captions.at(kPlay), translate("en", "ИГРАТЬ"));
  EXPECT_NE(h.host.captions.at(kPlay), "ИГРАТЬ");
  EXPECT_NE(kestrune::test::ReadFile(dir / "preferences.cfg").find("language=en"),
            std::string::npos);
}

TEST_F(LanguageChoice, TheLanguageInForceChangesNothing) {
  int builds = h.host.builds;
  choose(LanguageIndex("ru"));
  h.pump();
  EXPECT_EQ(h.host.builds, builds);
  EXPECT_FALSE(std::filesystem::exists(dir / "preferences.cfg"));
}

TEST_F(LanguageChoice, MovingThroughTheOpenListAppliesNothingUntilConfirmed) {
  h.host.languageDropped = true;
  choose(LanguageIndex("uk"), kSelChange);
  h.pump();
  EXPECT_EQ(h.view().s.Language, "ru");
  // On the closed box the arrow keys choose at once.
  h.host.languageDropped = false;
  choose(LanguageIndex("uk"), kSelChange);
  h.pump();
  EXPECT_EQ(h.view().s.Language, "uk");
}

TEST_F(LanguageChoice, AChoiceFromAPageRebuiltSinceIsDropped) {
  choose(LanguageIndex("es"));
  h.app->build();  // a rebuild before the deferred pass
  h.pump();
  EXPECT_EQ(h.view().s.Language, "ru");
}

TEST_F(LanguageChoice, AnUnlistedLanguageShowsNothingAndCanBeLeft) {
  Settings s = serverSettings();
  s.Language = "de";
  h.create(true, s);
  EXPECT_EQ(LanguageIndex(h.view().s.Language), -1);
  choose(LanguageIndex("en"));
  h.pump();
  EXPECT_EQ(h.view().s.Language, "en");
}

TEST_F(LanguageChoice, AFailedSaveKeepsTheLanguageAndSaysSo) {
  // A folder stands where the file should go.
  Settings s = serverSettings();
  s.File = PathText(dir.path());
  h.create(true, s);
  choose(LanguageIndex("pt"));
  h.pump();
  EXPECT_EQ(h.view().s.Language, "pt");
  EXPECT_FALSE(h.view().status.empty());
}

}  // namespace
}  // namespace kestrune::ui::test
