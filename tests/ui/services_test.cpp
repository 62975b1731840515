// The window's own services: where a launcher takes its settings addresses
// from, and its release decision.
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/launcher/self_update.h"
#include "core/launcher/trailer.h"
#include "core/net/remote_settings.h"
#include "tests/support/test_support.h"
#include "ui/services.h"

namespace kestrune::ui {
namespace {

TEST(CheckRelease, FollowsTheAnnouncedVersionAndTheFailureRecord) {
  const std::string sha(64, 'a');
  struct Case {
    const char* name;
    const char* announced;
    const char* record;  // content of the failure record, or none
    bool forced;
    bool needed;
    const char* failure;  // expected, or none
    bool recordKept;
  } cases[] = {
      {"nothing announced", "", nullptr, false, false, nullptr, false},
      {"same version", "1.4", nullptr, false, false, nullptr, false},
      {"another version", "1.5", nullptr, false, true, nullptr, false},
      {"a lower version too", "1.3", nullptr, false, true, nullptr, false},
      {"failed before", "1.5", "AAAA\nзамена не удалась", false, true, "замена не удалась", true},
      {"record of another release", "1.5", "bbbb\nзамена не удалась", false, true, nullptr, true},
      {"forced past the record", "1.5", "AAAA\nзамена не удалась", true, true, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir profile;
    Bootstrap from;
    from.profile = PathText(profile.path());
    const auto record = profile / std::string(kLauncherFailureName);
    if (c.record) {
      std::string text = c.record;
      // "AAAA"/"bbbb" stand for this release's digest (in another case)
      // and another release's.
      if (text.starts_with("AAAA"))
        text = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" + text.substr(4);
      else
        text = std::string(64, 'b') + text.substr(4);
      test::WriteFile(record, text);
    }
    Settings s = Defaults();
    s.SelfUpdate.Version = c.announced;
    s.SelfUpdate.SHA256 = sha;
    ReleaseCheck got = CheckRelease(s, from, "1.4", c.forced);
    EXPECT_EQ(got.needed, c.needed);
    EXPECT_EQ(got.failure.value_or("<none>"), c.failure ? c.failure : "<none>");
    EXPECT_EQ(std::filesystem::exists(record), c.recordKept);
  }
}

TEST(ReadBootstrap, ABuiltLauncherUsesItsOwnAddressesAndATemplateNeedsThemGiven) {
  test::TempDir dir;
  const auto exe = dir / "Kestrune.exe";
  ASSERT_TRUE(PrepareLauncherWithSettingsURLs(
      test::BinDir() / "Launcher.template.exe", exe,
      {"https://a.example.test/sets.cfg", "https://b.example.test/sets.cfg"}, true, "1", ""));
  // The environment never overrides what the launcher carries.
  test::ScopedEnv other{kSettingsURLVariable, L"http://127.0.0.1:9/sets.cfg"};
  test::ScopedEnv local{L"LocalAppData", (dir / "local").native()};
  auto built = ReadBootstrap(PathText(exe));
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->urls, (std::vector<std::string>{"https://a.example.test/sets.cfg",
                                                   "https://b.example.test/sets.cfg"}));
  EXPECT_TRUE(built->httpFallback);
  EXPECT_EQ(built->profile,
            PathText(*LauncherProfile(std::filesystem::absolute(exe), built->urls.front())));

  // The template itself takes its addresses from the environment.
  auto tmpl = ReadBootstrap(PathText(test::BinDir() / "Launcher.template.exe"));
  ASSERT_TRUE(tmpl) << tmpl.error().message();
  EXPECT_EQ(tmpl->urls, std::vector<std::string>{"http://127.0.0.1:9/sets.cfg"});
  EXPECT_FALSE(tmpl->httpFallback);

  // A damaged record is an error even when the environment has addresses.
  std::string image = test::ReadFile(exe);
  image[image.size() - 40] ^= 0x55;
  test::WriteFile(exe, image);
  auto damaged = ReadBootstrap(PathText(exe));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), kCorruptTrailerText);
}

}  // namespace
}  // namespace kestrune::ui
