/*
 * Tests the settings defaults, the clamping in WorkerCount and the Windows path joining of
 * Settings::Resolve. Each test calls Defaults itself. One test shows that two results share no
 * per-language records.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/settings/settings.h"

namespace kestrune {
namespace {

TEST(Defaults, HoldEveryDocumentedDefault) {
  Settings s = Defaults();
  EXPECT_EQ(s.Language, "auto");
  EXPECT_EQ(s.Title, "KESTRUNE");
  EXPECT_EQ(s.Client.Executable, "system/L2.exe");
  EXPECT_TRUE(s.Client.CloseOnLaunch);
  EXPECT_EQ(s.Update.Threads, 8);
  EXPECT_EQ(s.Update.HashThreads, 4);
  EXPECT_EQ(s.Update.TimeoutSeconds, 90);
  EXPECT_EQ(s.Update.CacheDirectory, ".launcher-cache");
  EXPECT_EQ(s.Packer.IgnorePaths, (std::vector<std::string>{"archive/**", "Kestrune.exe"}));
  EXPECT_EQ(s.Packer.OptionalFiles,
            (std::vector<std::string>{"system/Option.ini", "system/WindowsInfo.ini"}));
  EXPECT_EQ(s.Theme.Buttons.String(), "F8EDFF;Segoe UI;14;semibold");
  EXPECT_EQ(s.Theme.NewsTitle.String(), "ECF0F7;Segoe UI;36");
  EXPECT_EQ(s.Theme.Controls.PlayButton.value, "FFB74C");
  EXPECT_EQ(s.Launcher.Output, "player/Kestrune.exe");
  EXPECT_EQ(s.SelfUpdate.Version, "1");
  ASSERT_EQ(s.Texts.size(), 6u);
  EXPECT_EQ(s.Texts["el"].NewsTitle, "Καλώς ήρθατε");
  EXPECT_EQ(s.LinkTexts["pt"].Registration, "Cadastro");
  EXPECT_EQ(s.Notices["es"].Title, "¡ATENCIÓN!");
  // A fresh default has no base folder, no source file, no missing keys and no remote flag, and it
  // must pass its own Validate.
  EXPECT_TRUE(s.Base.empty() && s.File.empty() && s.MissingKeys.empty() && !s.Remote);
  EXPECT_TRUE(s.Validate()) << s.Validate().error().message();
}

TEST(Defaults, TwoResultsShareNoLanguageRecord) {
  Settings a = Defaults();
  Settings b = Defaults();
  a.Texts["en"].Subtitle = "changed";
  // Changing a's English text must leave b unchanged, so Defaults must build new language records
  // on each call.
  EXPECT_EQ(b.Texts["en"].Subtitle, "Your world. Your adventure.");
}

TEST(WorkerCount, ZeroMeansProcessorsCappedAtEight) {
  int cpus = static_cast<int>(std::thread::hardware_concurrency());
  // For 0, the expected value clamps hardware_concurrency to 1..8. The max with 1 covers a zero
  // report. Negative input gives 1, and positive values pass uncapped, e.g. 40 stays 40.
  EXPECT_EQ(WorkerCount(0), std::min(std::max(cpus, 1), 8));
  EXPECT_EQ(WorkerCount(-3), 1);
  EXPECT_EQ(WorkerCount(1), 1);
  EXPECT_EQ(WorkerCount(40), 40);
}

TEST(Resolve, WindowsPathRules) {
  Settings s = Defaults();
  s.Base = "D:\\admin";
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"patch/client", "D:\\admin\\patch\\client"},
      {"C:/x/../y", "C:\\y"},
      {"", "D:\\admin"},
      {".", "D:\\admin"},
      {"a//b/./c", "D:\\admin\\a\\b\\c"},
      {"..\\up", "D:\\up"},
      {"\\rooted", "D:\\admin\\rooted"},  // no drive: counts as relative
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.Resolve(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kestrune
