/*
 * Tests the per-player preferences a remote launcher keeps in the profile's preferences.cfg.
 * loadPreferences lays six player settings and an optional speed limit over a record that already
 * holds the server's values. savePreferences, or Save on a Remote record, writes only those lines.
 * The fixture sets server values that differ from the defaults, so each test can tell a server
 * value, a default and a file value apart. A file that fails to load leaves the record untouched.
 */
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
    // Every preference is moved away from its default (2 and 3 threads, both flags false), so the
    // tests can see which source won.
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
  // With no file, loading succeeds and changes nothing.
  ASSERT_TRUE(loadPreferences(s));
  EXPECT_EQ(s.Language, "ru");
  EXPECT_EQ(s.Client.Directory, "game");
  EXPECT_EQ(s.Update.Threads, 2);
  EXPECT_FALSE(s.Update.KeepArchives);
}

TEST_F(Preferences, AbsentPreferencesTakeDefaultsNotServerValues) {
  // Once the file exists, any preference it omits takes its default (threads 8, check threads 4,
  // flags true), not the server's value.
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
  // Version and format keys are read and ignored, as are the byte-order mark and CRLF ends.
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

// Each case fails with its message, and the record keeps ru and 2 threads, so loading changes
// nothing unless the whole file is valid. Known keys that are not preferences are unsupported,
// unknown keys are reported with their line, and out-of-range values with the range.
TEST_F(Preferences, RefusedFilesLeaveTheRecordAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"language=en\ntitle=X\n", "неподдерживаемая личная настройка"},
      {"ftp.1.host=x\n", "неподдерживаемая личная настройка"},
      {"x=1\n", "строка 1: недопустимый параметр x"},
      {"download_threads=40\n", "download_threads: допустимо от 1 до 32"},
      {"language=fr\n", "language: auto, ru, en, uk, es, pt, el"},
      {"keep_archives=maybe\n", "строка 1 (keep_archives): неверное значение"},
      {"language=en\ndownload_limit=2.5\n", "строка 2 (download_limit): неверное значение"},
      {"download_limit=-1\n", "строка 1 (download_limit): неверное значение"},
      {"download_limit=\n", "строка 1 (download_limit): неверное значение"},
      {"download_limit=1001\n", "download_limit: допустимо от 0 до 1000"},
      {"download_limit=3\nx=1\n", "строка 2: недопустимый параметр x"},
      // A lone CR ends a line here as everywhere in the format.
      {"language=en\rdownload_limit=2.5\n", "строка 2 (download_limit): неверное значение"},
      {"download_limit=3\rx=1\r", "строка 2: недопустимый параметр x"},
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

// Save on a Remote record writes the six preference lines in a fixed order with LF ends, and no
// speed-limit line.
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

// The speed limit is written only when one is set, after the six lines, in
// whole MB/s, and read back; a file without it means no limit.
TEST_F(Preferences, TheSpeedLimitLineComesOnlyWithALimit) {
  // LimitRate is in bytes per second and is written in whole MiB/s: kBytesPerMiB writes 1, 1000
  // MiB/s writes 1000, and 0 writes no line.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, ""},
      {kBytesPerMiB, "download_limit=1\n"},
      {1000 * kBytesPerMiB, "download_limit=1000\n"}};
  for (const auto& [limit, line] : cases) {
    SCOPED_TRACE(limit);
    Settings s = server;
    s.Update.LimitRate = limit;
    ASSERT_TRUE(savePreferences(s));
    EXPECT_EQ(
        ReadFile(file),
        std::string("language=ru\nclient_directory=game\ndownload_threads=2\ncheck_threads=3\n"
                    "keep_archives=false\nuse_check_cache=false\n") +
            line);
    Settings back = server;
    // A leftover 7 shows that loading a file without the line resets the limit to 0, while the
    // other values are still read.
    back.Update.LimitRate = 7;
    ASSERT_TRUE(loadPreferences(back));
    EXPECT_EQ(back.Update.LimitRate, limit);
    EXPECT_EQ(back.Update.HashThreads, 3);
  }
  // Written by hand, with blanks and a byte-order mark, the last line counts.
  WriteFile(file, "\xEF\xBB\xBF download_limit = 4 \r\nlanguage=en\r\nDOWNLOAD_LIMIT=5\r\n");
  Settings s = server;
  auto r = loadPreferences(s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(s.Update.LimitRate, 5 * kBytesPerMiB);
  EXPECT_EQ(s.Language, "en");
  // Any line end before or after the limit: CR, LF or CRLF.
  for (const char* text : {"language=en\rdownload_limit=6\r", "language=en\r\ndownload_limit=6",
                           "language=en\ndownload_limit=6\r\n"}) {
    SCOPED_TRACE(text);
    WriteFile(file, text);
    Settings ends = server;
    r = loadPreferences(ends);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ends.Update.LimitRate, 6 * kBytesPerMiB);
    EXPECT_EQ(ends.Language, "en");
  }
  // A file with the limit alone is read, the rest taking defaults.
  WriteFile(file, "download_limit=2\n");
  Settings alone = server;
  r = loadPreferences(alone);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(alone.Update.LimitRate, 2 * kBytesPerMiB);
  EXPECT_EQ(alone.Update.Threads, 8);
  // A limit the page cannot show is not written.
  s.Update.LimitRate = kBytesPerMiB + 1;
  auto saved = savePreferences(s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "download_limit: допустимо от 0 до 1000");
}

// Both a range error and a client directory carrying a line break fail before writing, so
// preferences.cfg keeps its earlier text.
TEST_F(Preferences, FailedSaveKeepsThePreviousFile) {
  const std::string before = "language=en\n";
  WriteFile(file, before);
  Settings bad = server;
  bad.Update.HashThreads = 0;
  auto r = savePreferences(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "check_threads: допустимо от 1 до 32");
  Settings path = server;
  // The embedded CRLF would otherwise land in the file as an extra language=en line.
  path.Client.Directory = "game\r\nlanguage=en";
  r = savePreferences(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "неверный путь клиента");
  EXPECT_EQ(ReadFile(file), before);
}

}  // namespace
}  // namespace kestrune
