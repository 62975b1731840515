#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/utf.h"
#include "core/settings/settings.h"
#include "tests/support/test_support.h"
#include "ui/win32/paint.h"

namespace kestrune::ui {
namespace {

// What the window says about a background picture it cannot show: a file
// over the 64 MiB read limit is too large, not missing.
TEST(BackgroundPicture, StatusNamesWhyThePictureIsNotShown) {
  test::TempDir dir;
  test::WriteFile(dir / "small.png", "not a picture");
  test::WriteFile(dir / "huge.png", "");
  std::filesystem::resize_file(dir / "huge.png", 64 * 1048576 + 1);

  struct Case {
    const char* file;
    const char* status;
  } cases[] = {
      {"absent.png", "Фон не найден; используется цвет темы"},
      {"huge.png", "Фон больше 64 МБ; используется цвет темы"},
      {"small.png", "Неподдерживаемый размер фона"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.Base = PathText(dir.path());
    s.Theme.BackgroundImage = c.file;
    BackgroundPicture picture;
    EXPECT_EQ(picture.load(s), c.status) << c.file;
    EXPECT_TRUE(picture.empty()) << c.file;
  }
}

}  // namespace
}  // namespace kestrune::ui
