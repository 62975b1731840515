// The built player launcher started headless under Wine: its bootstrap from
// its own trailer, the settings from the mirrors, the last good copy.
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/launcher/trailer.h"
#include "core/net/remote_settings.h"
#include "tests/launcher/mirror_fixture.h"
#include "tests/support/png_writer.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Each test builds a launcher from the template with the given settings URLs, stamped version "4"
// and an empty icon path. It then runs the launcher with --headless and reads its key=value output
// lines.
class Headless : public testing::Test {
 protected:
  void build(const std::vector<std::string>& urls) {
    ASSERT_TRUE(PrepareLauncherWithSettingsURLs(test::BinDir() / "Launcher.template.exe", exe_,
                                                urls, false, "4", ""));
  }
  test::ProcessResult run() { return test::RunProgram(PathText(exe_), {"--headless"}); }
  // The value of a "key=value" line of the output.
  static std::string value(const test::ProcessResult& r, const std::string& key) {
    // Takes the first occurrence of key=. The value runs to the next CR or LF, or to the end of
    // the output when none follows, so "version=4\r\n" gives "4". A missing key gives an empty
    // string.
    auto at = r.out.find(key + "=");
    if (at == std::string::npos)
      return {};
    at += key.size() + 1;
    return r.out.substr(at, r.out.find_first_of("\r\n", at) - at);
  }
  static bool has(const test::ProcessResult& r, const std::string& line) {
    // The match must end at a line break, LF or CRLF, so "title=Mirror" does not match the line
    // "title=Mirror two".
    return r.out.find(line + "\n") != std::string::npos ||
           r.out.find(line + "\r\n") != std::string::npos;
  }

  test::LocalAppData local_;
  test::Mirror mirror_;
  test::TempDir dir_;
  std::filesystem::path exe_ = dir_ / "Kestrune.exe";
};

TEST_F(Headless, TemplateSaysWhatToDo) {
  // The unprepared template exits with code 1 and prints kTemplateBootstrapText to stderr.
  auto r = test::RunProgram("Launcher.template.exe", {"--headless"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(kTemplateBootstrapText), std::string::npos) << r.err;
}

TEST_F(Headless, SecondMirrorWhenTheFirstRefuses) {
  mirror_.Put("sets.cfg", test::SetsCfg("Mirror two", "launcher_version=4\n"));
  // The first URL refuses connections. The launcher reports trying it and then loads from the
  // second, and both appear as settings_url lines.
  build({test::RefusedURL(), mirror_.URL("sets.cfg")});
  auto r = run();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r, "settings_url=" + test::RefusedURL())) << r.out;
  EXPECT_TRUE(has(r, "settings_url=" + mirror_.URL("sets.cfg")));
  EXPECT_TRUE(has(r, "http_fallback=false"));
  EXPECT_EQ(value(r, "version"), "4") << "the stamped version of the running launcher";
  EXPECT_TRUE(has(r, "title=Mirror two"));
  EXPECT_EQ(r.out.find("warning="), std::string::npos) << r.out;

  // Every mirror down: the last good copy, and the launcher says so.
  mirror_.Faults("[{\"path\": \"" + mirror_.Path("sets.cfg") +
                 "\", \"mode\": \"status\", \"code\": 503}]");
  r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r, "title=Mirror two"));
  EXPECT_TRUE(has(r, std::string("warning=") + kUsingSavedSettingsText)) << r.out;
}

TEST_F(Headless, NoMirrorAndNoCopy) {
  build({test::RefusedURL()});
  auto r = run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("не удалось получить sets.cfg: "), std::string::npos) << r.err;
}

TEST_F(Headless, SecondMirrorWhenTheFirstStalls) {
  mirror_.Put("slow.cfg", test::SetsCfg("Slow"));
  mirror_.Put("sets.cfg", test::SetsCfg("Fast"));
  // The slow mirror sends 10 bytes and then stalls for 40 seconds; the launcher must give up on it
  // and take the title from the second mirror.
  mirror_.Faults("[{\"path\": \"" + mirror_.Path("slow.cfg") +
                 "\", \"mode\": \"stall\", \"bytes\": 10, \"seconds\": 40}]");
  build({mirror_.URL("slow.cfg"), mirror_.URL("sets.cfg")});
  auto r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r, "title=Fast")) << r.out;
}

TEST_F(Headless, OversizedBackgroundIsRefusedAndNotCached) {
  // The header alone declares a 9000 by 10 picture. The background is refused by size with a
  // warning and left empty, and sets.cfg is still cached in the profile while no background file
  // is.
  mirror_.Put("huge.png", test::PNGHeaderOnly(9000, 10));
  mirror_.Put("sets.cfg", test::SetsCfg("Bg", "background_url=" + mirror_.URL("huge.png") + "\n"));
  build({mirror_.URL("sets.cfg")});
  auto r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r, std::string("warning=Фон недоступен: ") + kBackgroundSizeText)) << r.out;
  EXPECT_TRUE(has(r, "background="));
  auto profile = PathFromText(value(r, "profile"));
  EXPECT_TRUE(std::filesystem::exists(profile / L"sets.cfg")) << PathText(profile);
  EXPECT_FALSE(std::filesystem::exists(backgroundCachePath(profile, mirror_.URL("huge.png"))));
}

}  // namespace
}  // namespace kestrune
