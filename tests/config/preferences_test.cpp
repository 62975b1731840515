#include <gtest/gtest.h>

#include <string>

#include "core/base/utf.h"
#include "core/settings/config_writer.h"
#include "core/settings/preferences.h"
#include "core/settings/settings.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Remote settings as the player launcher holds them: the server's values,
// with File pointing at the profile's preferences.cfg.
class Preferences : public ::testing::Test {
 protected:
  void SetUp() override {
    server = Defaults();
    server.Remote = true;
    server.File = PathText(file);
    server.Language = "ru";
    server.Client.Directory = "game";
    server.Update.Threads = 2;
    server.Update.HashThreads = 3;
    server.Update.KeepArchives = false;
    server.Update.UseCheckCache = false;
    server.Title = "Server title";
  }

  TempDir profile;
  std::filesystem::path file = profile / "preferences.cfg";
  Settings server;
};

TEST_F(Preferences, MissingFileKeepsTheServerValues) {
  Settings s = server;
  ASSERT_TRUE(loadPreferences(s));
  EXPECT_EQ(s.Language, "ru");
  EXPECT_EQ(s.Client.Directory, "game");
  EXPECT_EQ(s.Update.Threads, 2);
  EXPECT_FALSE(s.Update.KeepArchives);
}

TEST_F(Preferences, AbsentPreferencesTakeDefaultsNotServerValues) {
  WriteFile(file, "language=en\n");
  Settings s = server;
  ASSERT_TRUE(loadPreferences(s));
  EXPECT_EQ(s.Language, "en");
  EXPECT_EQ(s.Client.Directory, ".");
  EXPECT_EQ(s.Update.Threads, 8);
  EXPECT_EQ(s.Update.HashThreads, 4);
  EXPECT_TRUE(s.Update.KeepArchives);
  EXPECT_TRUE(s.Update.UseCheckCache);
  EXPECT_EQ(s.Title, "Server title");  // not a preference
}

TEST_F(Preferences, CompatibilityKeysHaveNoEffect) {
  WriteFile(file,
            "\xEF\xBB\xBF# written by hand\r\nformat_version=1\r\nconfig_version=7\r\n"
            "launcher_version=9\r\nlanguage=pt\r\ndownload_threads=16\r\n");
  Settings s = server;
  auto r = loadPreferences(s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(s.Language, "pt");
  EXPECT_EQ(s.Update.Threads, 16);
  EXPECT_EQ(s.SelfUpdate.Version, "1");
}

TEST_F(Preferences, RefusedFilesLeaveTheRecordAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"language=en\ntitle=X\n", "неподдерживаемая личная настройка"},
      {"ftp.1.host=x\n", "неподдерживаемая личная настройка"},
      {"x=1\n", "строка 1: недопустимый параметр x"},
      {"download_threads=40\n", "download_threads: допустимо от 1 до 32"},
      {"language=fr\n", "language: auto, ru, en, uk, es, pt, el"},
      {"keep_archives=maybe\n", "строка 1 (keep_archives): неверное значение"},
  };
  for (const auto& [content, error] : cases) {
    WriteFile(file, content);
    Settings s = server;
    auto r = loadPreferences(s);
    ASSERT_FALSE(r) << content;
    EXPECT_EQ(r.error().message(), error) << content;
    EXPECT_EQ(s.Language, "ru") << content;
    EXPECT_EQ(s.Update.Threads, 2) << content;
  }
}

TEST_F(Preferences, SaveWritesExactlySixLines) {
  Settings s = server;
  s.Language = "uk";
  s.Client.Directory = ".";
  s.Update.Threads = 16;
  s.Update.HashThreads = 4;
  s.Update.KeepArchives = true;
  s.Update.UseCheckCache = true;
  ASSERT_TRUE(Save(s));  // Remote records store only the preferences
  EXPECT_EQ(ReadFile(file),
            "language=uk\nclient_directory=.\ndownload_threads=16\ncheck_threads=4\n"
            "keep_archives=true\nuse_check_cache=true\n");
  Settings back = server;
  ASSERT_TRUE(loadPreferences(back));
  EXPECT_EQ(back.Language, "uk");
  EXPECT_EQ(back.Update.Threads, 16);
}

TEST_F(Preferences, FailedSaveKeepsThePreviousFile) {
  const std::string before = "language=en\n";
  WriteFile(file, before);
  Settings bad = server;
  bad.Update.HashThreads = 0;
  auto r = savePreferences(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "check_threads: допустимо от 1 до 32");
  Settings path = server;
  path.Client.Directory = "game\r\nlanguage=en";
  r = savePreferences(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "неверный путь клиента");
  EXPECT_EQ(ReadFile(file), before);
}

}  // namespace
}  // namespace kestrune
