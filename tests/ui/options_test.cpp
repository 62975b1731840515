// The player's options page: Save writes the preferences file and goes back
// to the main page; a number that does not read changes nothing; what was
// typed survives every rebuild of the page until Save or Back; Browse fills
// the folder field.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/base/utf.h"
#include "core/settings/preferences.h"
#include "core/settings/translations.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_fixture.h"
#include "ui/page.h"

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
  h.host.texts[kDownloadLimit] = " 5";
  press(kKeepArchives);
  press(kSaveOptions);
  EXPECT_EQ(h.view().status, "Настройки сохранены");
  EXPECT_EQ(h.view().page, 0);
  EXPECT_EQ(h.view().s.Client.Directory, "D:\\Games\\Client");
  EXPECT_EQ(h.view().s.Update.Threads, 12);
  EXPECT_EQ(h.view().s.Update.HashThreads, 3);
  EXPECT_EQ(h.view().s.Update.KeepArchives, !keep);
  EXPECT_EQ(h.view().s.Update.LimitRate, 5 * 1048576);
  const std::string file = saved();
  const std::vector<std::string> lines = {
      "client_directory=D:\\Games\\Client\n", "download_threads=12\n", "check_threads=3\n",
      std::string("keep_archives=") + (!keep ? "true" : "false") + "\n", "download_limit=5\n"};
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
      {kDownloadLimit, "1001", "Предел скорости, МиБ/с (0 — нет): введите число от 0 до 1000"},
      {kDownloadLimit, "-1", "Предел скорости, МиБ/с (0 — нет): введите число от 0 до 1000"},
      {kDownloadLimit, "2,5", "Предел скорости, МиБ/с (0 — нет): введите число от 0 до 1000"},
  };
  const Settings before = h.view().s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    h.host.texts[kClientFolder] = "D:\\Elsewhere";
    h.host.texts[kDownloadThreads] = "8";
    h.host.texts[kCheckThreads] = "2";
    h.host.texts[kDownloadLimit] = "3";
    h.host.texts[c.field] = c.typed;
    press(kSaveOptions);
    EXPECT_EQ(h.view().status, c.message);
    EXPECT_EQ(h.view().page, 1) << "the player stays on the page to correct it";
    EXPECT_EQ(h.view().s.Client.Directory, before.Client.Directory);
    EXPECT_EQ(h.view().s.Update.Threads, before.Update.Threads);
    EXPECT_EQ(h.view().s.Update.HashThreads, before.Update.HashThreads);
    EXPECT_EQ(h.view().s.Update.LimitRate, before.Update.LimitRate);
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

// The speed limit is typed in units of 1,048,576 bytes a second (Save
// stores 5 as 5 × 1,048,576): every language names that unit, the binary
// mebibyte, never a unit of another size ("МБ" reads as a million bytes
// beside the "MiB" of the other languages).
TEST(OptionsSpeedLimit, EveryLanguageNamesTheUnitTheLimitIsStoredIn) {
  static_assert(kBytesPerMiB == 1 << 20);
  const std::pair<const char*, const char*> units[] = {
      {"ru", "МиБ/с"}, {"en", "MiB/s"}, {"uk", "МіБ/с"},
      {"es", "MiB/s"}, {"pt", "MiB/s"}, {"el", "MiB/s"},
  };
  ASSERT_EQ(std::size(units), std::size(kLanguageChoices));
  for (const auto& [code, unit] : units) {
    Settings s = LoadedSettings();
    s.Language = code;
    PageInput in;
    in.settings = &s;
    in.configLoaded = true;
    in.page = kOptionsPage;
    in.width = 1040;
    in.height = 690;
    in.translate = [code](std::string_view t) { return translate(code, t); };
    std::string caption = translate(code, kDownloadLimitLabel);
    EXPECT_NE(caption.find(unit), std::string::npos) << code << ": " << caption;
    EXPECT_EQ(caption.find("МБ"), std::string::npos) << code << ": " << caption;
    std::vector<ControlSpec> page = PlayerPage(in);
    EXPECT_TRUE(std::any_of(page.begin(), page.end(),
                            [&](const ControlSpec& c) {
                              return c.cls == ControlClass::kLabel && c.caption == caption;
                            }))
        << code << ": the options page does not show the caption";
  }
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

// Each way the page is built again while the player types on it: what was
// typed and ticked stays in the fields, the focus on its control, and the
// settings change only at Save.
TEST(OptionsDraft, TypingAndTicksSurviveEveryRebuildUntilSave) {
  constexpr int kSelEndOk = 9;  // CBN_SELENDOK
  struct Cause {
    const char* name;
    int focus;  // where the player is when the rebuild comes
    std::function<void(Harness&)> before;
    std::function<void(Harness&)> rebuild;
  } causes[] = {
      {"resize", kDownloadThreads, nullptr,
       [](Harness& h) {
         ASSERT_TRUE(h.app->onResize(900, 640));
         h.app->requestLayout();
       }},
      {"maximise", kClientFolder, nullptr,
       [](Harness& h) {
         ASSERT_TRUE(h.app->onResize(1920, 1040));
         h.app->requestLayout();
       }},
      {"new scale", kCheckThreads, nullptr,
       [](Harness& h) {
         h.app->setScale(1.5);
         h.app->requestLayout();
       }},
      {"language", kLanguage, nullptr,
       [](Harness& h) {
         h.host.languageIndex = LanguageIndex("en");
         h.app->onCommandMessage(kLanguage, kSelEndOk, h.view().controls.at(kLanguage));
       }},
      {"window size button", kKeepArchives,
       [](Harness& h) {
         ASSERT_TRUE(h.app->onResize(800, 600));
         h.app->requestLayout();
         h.app->processDeferredEvents();
       },
       [](Harness& h) { h.click(kWindowSize); }},
  };
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.name);
    kestrune::test::TempDir dir;
    Settings stored = LoadedSettings();
    stored.Language = "ru";
    stored.Remote = true;
    stored.File = PathText(dir / "preferences.cfg");
    Harness h;
    h.create(true, stored);
    auto press = [&h](int id) {
      h.click(id);
      h.app->processDeferredEvents();
    };
    press(kOptions);
    if (c.before)
      c.before(h);
    h.host.texts[kClientFolder] = "D:\\Набранная папка";
    h.host.texts[kDownloadThreads] = "7";
    h.host.texts[kCheckThreads] = "3x";  // not a number yet: kept as typed
    h.host.texts[kDownloadLimit] = "12";
    press(kKeepArchives);
    h.host.Focus(h.view().controls.at(c.focus));

    const int builds = h.host.builds;
    c.rebuild(h);
    h.pump();
    ASSERT_EQ(h.host.builds, builds + 1) << "the page was built again";
    EXPECT_EQ(h.view().page, kOptionsPage);
    EXPECT_EQ(h.host.texts[kClientFolder], "D:\\Набранная папка");
    EXPECT_EQ(h.host.texts[kDownloadThreads], "7");
    EXPECT_EQ(h.host.texts[kCheckThreads], "3x");
    EXPECT_EQ(h.host.texts[kDownloadLimit], "12");
    EXPECT_EQ(h.view().checks.at(kKeepArchives), !stored.Update.KeepArchives);
    EXPECT_EQ(h.view().checks.at(kUseCheckCache), stored.Update.UseCheckCache);
    EXPECT_EQ(h.host.focused, c.focus);
    EXPECT_EQ(h.view().s.Client.Directory, stored.Client.Directory) << "not saved yet";
    EXPECT_EQ(h.view().s.Update.KeepArchives, stored.Update.KeepArchives);

    // A second rebuild keeps the draft too, then Save takes it.
    h.app->setScale(2);
    h.app->requestLayout();
    h.pump();
    EXPECT_EQ(h.host.texts[kClientFolder], "D:\\Набранная папка");
    h.host.texts[kCheckThreads] = "3";
    press(kSaveOptions);
    EXPECT_EQ(h.view().status, "Настройки сохранены");
    EXPECT_EQ(h.view().s.Client.Directory, "D:\\Набранная папка");
    EXPECT_EQ(h.view().s.Update.Threads, 7);
    EXPECT_EQ(h.view().s.Update.HashThreads, 3);
    EXPECT_EQ(h.view().s.Update.KeepArchives, !stored.Update.KeepArchives);
    EXPECT_FALSE(h.view().optionsDraft) << "nothing is kept past Save";
  }
}

// Back drops what was typed: the page opens again with the settings.
TEST_F(OptionsPage, BackDropsWhatWasTyped) {
  const Settings before = h.view().s;
  h.host.texts[kClientFolder] = "D:\\Черновик";
  press(kUseCheckCache);
  ASSERT_TRUE(h.app->onResize(900, 640));
  h.app->requestLayout();
  h.pump();
  ASSERT_EQ(h.host.texts[kClientFolder], "D:\\Черновик");
  press(kBack);
  EXPECT_FALSE(h.view().optionsDraft);
  press(kOptions);
  EXPECT_EQ(h.host.texts[kClientFolder], ShownClientFolder(before));
  EXPECT_EQ(h.view().checks.at(kUseCheckCache), before.Update.UseCheckCache);
  EXPECT_EQ(h.view().s.Client.Directory, before.Client.Directory);
}

// The main page keeps the focus over a rebuild as well.
TEST(OptionsDraft, TheMainPageKeepsItsFocusOverARebuild) {
  Harness h;
  h.create(true);
  h.host.Focus(h.view().controls.at(kFullCheck));
  ASSERT_TRUE(h.app->onResize(1200, 800));
  h.app->requestLayout();
  h.pump();
  EXPECT_EQ(h.host.focused, kFullCheck);
  EXPECT_FALSE(h.view().optionsDraft);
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
