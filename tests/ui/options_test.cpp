// The player's options page: Save writes the preferences file and goes back
// to the main page; a number that does not read changes nothing; Browse
// fills the folder field.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/utf.h"
#include "core/settings/translations.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_fixture.h"

namespace kestrune::ui::test {
namespace {

class OptionsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings that came from the server: a save writes the preferences.
    Settings s = LoadedSettings();
    s.Language = "ru";
    s.Remote = true;
    s.File = PathText(dir / "preferences.cfg");
    h.create(true, s);
    press(kOptions);
    ASSERT_EQ(h.view().page, 1);
  }
  // A click is queued by the window procedure and carried out by the
  // deferred pass that follows it.
  void press(int id) {
    h.click(id);
    h.app->processDeferredEvents();
  }
  std::string saved() const {
    auto file = dir / "preferences.cfg";
    return std::filesystem::exists(file) ? kestrune::test::ReadFile(file) : "";
  }
  kestrune::test::TempDir dir;
  Harness h;
};

TEST_F(OptionsPage, SaveWritesWhatWasTypedAndReturnsToTheMainPage) {
  const bool keep = h.view().s.Update.KeepArchives;
  h.host.texts[kClientFolder] = "D:\\Games\\Client";
  h.host.texts[kDownloadThreads] = " 12 ";
  h.host.texts[kCheckThreads] = "3";
  press(kKeepArchives);
  press(kSaveOptions);
  EXPECT_EQ(h.view().status, "Настройки сохранены");
  EXPECT_EQ(h.view().page, 0);
  EXPECT_EQ(h.view().s.Client.Directory, "D:\\Games\\Client");
  EXPECT_EQ(h.view().s.Update.Threads, 12);
  EXPECT_EQ(h.view().s.Update.HashThreads, 3);
  EXPECT_EQ(h.view().s.Update.KeepArchives, !keep);
  const std::string file = saved();
  const std::vector<std::string> lines = {
      "client_directory=D:\\Games\\Client\n", "download_threads=12\n", "check_threads=3\n",
      std::string("keep_archives=") + (!keep ? "true" : "false") + "\n"};
  for (const auto& line : lines) {
    EXPECT_NE(file.find(line), std::string::npos) << line << " in\n" << file;
  }
}

TEST_F(OptionsPage, ANumberThatDoesNotReadChangesNothing) {
  struct Case {
    int field;
    const char* typed;
    const char* message;
  } cases[] = {
      {kDownloadThreads, "1O", "Одновременные загрузки (1–32): введите число от 1 до 32"},
      {kDownloadThreads, "0", "Одновременные загрузки (1–32): введите число от 1 до 32"},
      {kCheckThreads, "40", "Потоки проверки (1–32): введите число от 1 до 32"},
      {kCheckThreads, "", "Потоки проверки (1–32): введите число от 1 до 32"},
  };
  const Settings before = h.view().s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    h.host.texts[kClientFolder] = "D:\\Elsewhere";
    h.host.texts[kDownloadThreads] = "8";
    h.host.texts[kCheckThreads] = "2";
    h.host.texts[c.field] = c.typed;
    press(kSaveOptions);
    EXPECT_EQ(h.view().status, c.message);
    EXPECT_EQ(h.view().page, 1) << "the player stays on the page to correct it";
    EXPECT_EQ(h.view().s.Client.Directory, before.Client.Directory);
    EXPECT_EQ(h.view().s.Update.Threads, before.Update.Threads);
    EXPECT_EQ(h.view().s.Update.HashThreads, before.Update.HashThreads);
    EXPECT_EQ(saved(), "") << "nothing is written";
  }
}

// The message names the field in the player's language.
TEST_F(OptionsPage, TheNumberMessageNamesItsFieldInEveryLanguage) {
  h.host.texts[kCheckThreads] = "0";
  press(kSaveOptions);
  EXPECT_EQ(translate("en", h.view().status),
            "Verification threads (1–32): enter a number from 1 to 32");
  EXPECT_EQ(translate("uk", h.view().status), "Потоки перевірки (1–32): введіть число від 1 до 32");
}

// The game folder shows as the folder it is, whatever form the setting
// has; saved untouched, the setting keeps its form.
TEST(OptionsFolder, TheFieldShowsTheFolderAndAnUntouchedFieldKeepsTheSetting) {
  struct Case {
    const char* setting;
    const char* shown;
  } cases[] = {
      {".", "C:\\Games\\Server"},
      {"client/bin", "C:\\Games\\Server\\client\\bin"},
      {"..\\Other", "C:\\Games\\Other"},
      {"D:\\Client", "D:\\Client"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    kestrune::test::TempDir dir;
    Settings s = LoadedSettings();
    s.Remote = true;
    s.File = PathText(dir / "preferences.cfg");
    s.Base = "C:\\Games\\Server";
    s.Client.Directory = c.setting;
    Harness h;
    h.create(true, s);
    h.click(kOptions);
    h.app->processDeferredEvents();
    ASSERT_EQ(h.view().page, 1);
    EXPECT_EQ(h.host.texts[kClientFolder], c.shown);
    h.click(kSaveOptions);
    h.app->processDeferredEvents();
    EXPECT_EQ(h.view().status, "Настройки сохранены");
    EXPECT_EQ(h.view().s.Client.Directory, c.setting);
  }
}

TEST_F(OptionsPage, BrowsePutsTheChosenFolderIntoTheField) {
  const std::string typed = h.host.texts[kClientFolder];
  h.host.folderChoice = "";
  press(kBrowseFolder);
  EXPECT_EQ(h.host.texts[kClientFolder], typed) << "a cancelled dialog changes nothing";
  h.host.folderChoice = "E:\\Игры\\Клиент";
  press(kBrowseFolder);
  EXPECT_EQ(h.host.texts[kClientFolder], "E:\\Игры\\Клиент");
  EXPECT_EQ(h.view().s.Client.Directory, LoadedSettings().Client.Directory)
      << "only Save takes the field into the settings";
}

}  // namespace
}  // namespace kestrune::ui::test
