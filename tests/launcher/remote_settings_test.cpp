/*
 * Checks the rules for background pictures: the pixel and side limits, the accepted formats and
 * the refusal of damaged JPEG headers. It also checks the per-install profile folder and the
 * loading of settings across mirrors. RemoteSettingsTest gives each test a private LocalAppData,
 * its own mirror folder and a profile path under it. Each test serves sets.cfg and pictures from
 * the mirror, calls load and inspects the settings, the warnings and the files left in the
 * profile. Some tests load twice to exercise the saved copy and the picture cache.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/base/utf.h"
#include "core/net/remote_settings.h"
#include "core/platform/image.h"
#include "core/settings/translations.h"
#include "tests/launcher/mirror_fixture.h"
#include "tests/support/png_writer.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Collects the names of profile entries that start with "background-"; the error_code makes a
// missing profile folder an empty list instead of an exception.
std::vector<std::string> backgroundFiles(const std::filesystem::path& profile) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(profile, ec)) {
    std::string name = PathText(e.path().filename());
    if (name.starts_with("background-"))
      out.push_back(name);
  }
  return out;
}

TEST(Background, SizeRule) {
  // 8192 × 3906 and 8192 × 3907 lie on either side of the pixel limit; 8193 wide is refused even
  // at one row, so each side is also capped at 8192, and a zero side is refused.
  EXPECT_TRUE(backgroundSizeAllowed(8192, 3906)) << "31,997,952 pixels";
  EXPECT_FALSE(backgroundSizeAllowed(8192, 3907)) << "32,006,144 pixels";
  EXPECT_TRUE(backgroundSizeAllowed(1, 8192));
  EXPECT_FALSE(backgroundSizeAllowed(8193, 1));
  EXPECT_FALSE(backgroundSizeAllowed(0, 10));
}

TEST(Background, Validate) {
  EXPECT_TRUE(validateBackground(test::SolidPNG(4, 3, 1, 2, 3)));
  const auto dir = test::FixtureDir() / L"images";
  EXPECT_TRUE(validateBackground(test::ReadFile(dir / L"still-simple.webp")));
  auto ext = validateBackground(test::ReadFile(dir / L"still-extended.webp"));
  EXPECT_TRUE(ext) << "a still WebP with an extended header: " << ext.error().message();
  auto anim = validateBackground(test::ReadFile(dir / L"animated.webp"));
  ASSERT_FALSE(anim);
  EXPECT_EQ(anim.error().message(), kAnimatedWebPText);

  auto big = validateBackground(test::PNGHeaderOnly(8192, 3907));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), kBackgroundSizeText);
  // The size is within the limits but the file has no pixel data, and it still fails, so
  // validation goes further than reading the header.
  EXPECT_FALSE(validateBackground(test::PNGHeaderOnly(8192, 3906))) << "header only: no pixels";
  EXPECT_FALSE(validateBackground("GIF89a......"));
  EXPECT_FALSE(validateBackground(""));
}

// A Huffman table that declares more codes than a table can hold (or than
// its segment carries) is refused before the decoder writes past its arrays.
TEST(Background, JPEGHuffmanTablesAreCheckedBeforeDecoding) {
  const std::string good = test::SolidJPEG(16, 8, 200, 40, 10);
  auto decoded = DecodeImage(good);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->width, 16);
  EXPECT_TRUE(validateBackground(good));

  // The offsets below count from this marker: two marker bytes, a two-byte big-endian segment
  // length, one class byte, then sixteen code counts from dht + 5 on.
  const auto dht = good.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  // Sets all sixteen counts to perLength, so the table declares 16 × perLength codes.
  auto counts = [&](std::string& j, int perLength) {
    for (std::size_t i = 0; i < 16; ++i)
      j[dht + 5 + i] = static_cast<char>(perLength);
  };
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"257 codes and more", [&](std::string& j) { counts(j, 17); }},  // 16 x 17 = 272
      {"more codes than the segment holds",
       [&](std::string& j) {
         counts(j, 15);  // 240 codes, in a segment cut to 100 of them
         // The length becomes 0x0077 = 119: the two length bytes, 17 for the class byte and the
         // sixteen counts, and room for only 100 code values, while the counts still claim 240.
         j[dht + 2] = 0;
         j[dht + 3] = static_cast<char>(2 + 17 + 100);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    c.damage(bad);
    // The header reader must already catch both kinds of damage with the same header text, and the
    // decoder and the validator must refuse the file as well.
    auto info = ReadImageInfo(bad);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "повреждён заголовок изображения");
    EXPECT_FALSE(DecodeImage(bad));
    EXPECT_FALSE(validateBackground(bad));
  }
}

// LauncherProfile keys a profile on the launcher's path and on the settings address. Two folders
// or two addresses give two profiles, while letter case and "." segments in the path make no
// difference.
TEST(LauncherProfile, OnePerFolderAndSource) {
  test::LocalAppData local;
  auto a = LauncherProfile(L"C:\\Games\\A\\Kestrune.exe", "https://x.example/sets.cfg");
  auto b = LauncherProfile(L"C:\\Games\\B\\Kestrune.exe", "https://x.example/sets.cfg");
  auto a2 = LauncherProfile(L"c:\\games\\a\\.\\KESTRUNE.EXE", "https://x.example/sets.cfg");
  auto c = LauncherProfile(L"C:\\Games\\A\\Kestrune.exe", "https://y.example/sets.cfg");
  ASSERT_TRUE(a && b && a2 && c);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*a, *a2) << "the path is compared cleaned and in lower case";
  EXPECT_NE(*a, *c);
  // Every profile lies in one folder under LocalAppData and has a 24-character name.
  EXPECT_EQ(a->parent_path(), local.path() / L"Torvalemphira");
  EXPECT_EQ(PathText(a->filename()).size(), 24u);
}

class RemoteSettingsTest : public testing::Test {
 protected:
  // token_ is shared by every load in a test, so cancelling it affects each load that follows.
  Result<RemoteSettings> load(const std::vector<std::string>& urls) {
    return LoadLauncherSettingsFromURLs(token_, urls, exe_, profile_, false);
  }
  test::LocalAppData local_;
  test::Mirror mirror_;
  CancelToken token_;
  // These are built from local_.path(), so they must stay declared after local_.
  std::filesystem::path exe_ = local_.path() / L"game" / L"Kestrune.exe";
  std::filesystem::path profile_ = local_.path() / L"profile";
};

TEST_F(RemoteSettingsTest, SecondMirrorAndSavedCopy) {
  const std::string text = test::SetsCfg("Second", "check_threads=2\n");
  mirror_.Put("sets.cfg", text);
  // The refused first address is passed over without a warning, and the second address serves the
  // file.
  auto r = load({test::RefusedURL(), mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->warnings.empty());
  const Settings& s = r->settings;
  EXPECT_EQ(s.Title, "Second");
  EXPECT_TRUE(s.Remote);
  // Base follows the launcher's folder, while the preferences file and the archive cache go into
  // the profile.
  EXPECT_EQ(s.Base, PathText(exe_.parent_path()));
  EXPECT_EQ(s.File, PathText(profile_ / L"preferences.cfg"));
  EXPECT_EQ(s.Update.CacheDirectory, PathText(profile_ / L"archives"));
  EXPECT_EQ(s.Launcher.SettingsURLs.size(), 2u);
  EXPECT_EQ(s.Update.HashThreads, 2) << "without a preferences file the server's value stays";
  EXPECT_EQ(test::ReadFile(profile_ / L"sets.cfg"), text) << "saved byte for byte";

  // Every mirror down: the saved copy, with the warning.
  mirror_.Faults("[{\"path\": \"" + mirror_.Path("sets.cfg") +
                 "\", \"mode\": \"status\", \"code\": 503}]");
  // The mirror now answers 503 and the first address is still refused, so the load falls back to
  // profile_/sets.cfg, which the load above saved.
  r = load({test::RefusedURL(), mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->settings.Title, "Second");
  EXPECT_EQ(r->warnings, std::vector<std::string>{kUsingSavedSettingsText});
}

// Every mirror down, the preferences unreadable and the background broken:
// three warnings, each a text of its own that a player reads in full in
// every language (one text made of all three matched no translation).
TEST_F(RemoteSettingsTest, EachWarningIsTranslatedOnItsOwn) {
  // The first load saves a sets.cfg whose background is too large. The preferences file then gets
  // title=X, which the loader reports as a preferences failure. The second load reaches no mirror,
  // so all three warnings appear.
  mirror_.Put("bg.png", test::PNGHeaderOnly(8192, 3907));
  mirror_.Put("sets.cfg", test::SetsCfg("W", "background_url=" + mirror_.URL("bg.png") + "\n"));
  ASSERT_TRUE(load({mirror_.URL("sets.cfg")}));
  std::filesystem::create_directories(profile_);
  test::WriteFile(profile_ / L"preferences.cfg", "title=X\n");
  auto r = load({test::RefusedURL()});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->warnings.size(), 3u);
  EXPECT_EQ(r->warnings[0], kUsingSavedSettingsText);
  EXPECT_EQ(r->warnings[1], "Личные настройки не прочитаны: неподдерживаемая личная настройка");
  EXPECT_EQ(r->warnings[2], "Фон недоступен: " + std::string(kBackgroundSizeText));
  for (const auto& warning : r->warnings) {
    for (std::string_view language : kSupportedLanguages) {
      if (language == "ru")
        continue;
      // Each warning must be translated whole in every other language; outside Ukrainian, any
      // Cyrillic lead byte that is left means part of the Russian text went through untranslated.
      std::string shown = translate(language, warning);
      SCOPED_TRACE(std::string(language) + ": " + shown);
      EXPECT_NE(shown, warning);
      // Cyrillic letters are two bytes led by 0xD0 or 0xD1; only Ukrainian has any.
      if (language != "uk") {
        EXPECT_EQ(shown.find_first_of("\xD0\xD1"), std::string::npos);
      }
    }
  }
}

TEST_F(RemoteSettingsTest, Failures) {
  // Over the size limit counts as unreachable; a file that does not read is
  // skipped the same way; with no saved copy the load fails.
  mirror_.Put("big.cfg", test::SetsCfg("Big") + "#" + std::string(1048576, 'x') + "\n");
  mirror_.Put("bad.cfg", "title=x\n");  // no file-list address
  auto r = load({mirror_.URL("big.cfg"), mirror_.URL("bad.cfg")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("не удалось получить sets.cfg: "))
      << r.error().message();
  // A failed load saves nothing in the profile.
  EXPECT_FALSE(std::filesystem::exists(profile_ / L"sets.cfg"));

  // With the token cancelled, the load reports cancellation instead of the fault in bad.cfg.
  token_.Cancel();
  r = load({mirror_.URL("bad.cfg")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::kCanceled));
}

TEST_F(RemoteSettingsTest, PreferencesAreLaidOver) {
  mirror_.Put("sets.cfg", test::SetsCfg("P", "language=ru\n"));
  std::filesystem::create_directories(profile_);
  // language=en in the preferences overrides the server's language=ru.
  test::WriteFile(profile_ / L"preferences.cfg", "language=en\n");
  auto r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.Language, "en");
  // An unsupported key drops the whole preferences file, so the server's language returns and a
  // single warning says so.
  test::WriteFile(profile_ / L"preferences.cfg", "title=X\n");
  r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.Language, "ru");
  EXPECT_EQ(r->warnings, std::vector<std::string>{
                             "Личные настройки не прочитаны: неподдерживаемая личная настройка"});
}

TEST_F(RemoteSettingsTest, BackgroundChecksAndCache) {
  const std::string good = test::SolidPNG(6, 4, 10, 20, 30);
  mirror_.Put("bg.png", good);
  mirror_.Put("huge.png", test::PNGHeaderOnly(8192, 3907));
  mirror_.Put("anim.webp", test::ReadFile(test::FixtureDir() / L"images" / L"animated.webp"));

  // Pictures the window cannot show are refused and never cached.
  mirror_.Put("sets.cfg",
              test::SetsCfg("B", "background_url=" + mirror_.URL("huge.png") +
                                     "\nbackground_url=" + mirror_.URL("anim.webp") + "\n"));
  // Both background_url lines point at pictures that validation refuses, so no background is set
  // and nothing is written to the profile.
  auto r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->settings.Theme.BackgroundImage, "");
  EXPECT_EQ(r->warnings,
            std::vector<std::string>{std::string("Фон недоступен: ") + kAnimatedWebPText})
      << "the last error";
  EXPECT_TRUE(backgroundFiles(profile_).empty());

  // A good picture is cached and shown; when it later fails, the cached copy
  // is still shown and the failure reported.
  mirror_.Put("sets.cfg", test::SetsCfg("B", "background_url=" + mirror_.URL("bg.png") + "\n"));
  r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->warnings.empty());
  // The cache file's path is derived from the profile and from the picture's address.
  const auto cached = backgroundCachePath(profile_, mirror_.URL("bg.png"));
  EXPECT_EQ(r->settings.Theme.BackgroundImage, PathText(cached));
  EXPECT_EQ(test::ReadFile(cached), good);
  // The mirror now serves bytes that are no picture; the load keeps showing the cached file and
  // reports the failure.
  mirror_.Put("bg.png", "broken now");
  r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->settings.Theme.BackgroundImage, PathText(cached));
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_TRUE(r->warnings[0].starts_with("Фон недоступен: ")) << r->warnings[0];
  EXPECT_EQ(test::ReadFile(cached), good) << "the broken picture did not replace the good one";
}

}  // namespace
}  // namespace kestrune
