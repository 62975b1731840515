// The installed font list the administrator console writes as fonts.txt.
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "tests/support/test_support.h"
#include "ui/font_list.h"
#include "ui/win32/fonts.h"

namespace kestrune::ui {
namespace {

TEST(FontList, OneLinePerFaceInLowerCaseOrder) {
  auto names =
      InstalledFontNames({"Consolas", "arial", "@Arial Unicode", "bahnschrift", "", "Arial"});
  // 'arial' and 'Arial' are one face, in the form reported later.
  EXPECT_EQ(names, (std::vector<std::string>{"Arial", "bahnschrift", "Consolas"}));
}

TEST(FontList, GuideThenFacesWithCrLf) {
  std::string text = FontListText({"Arial"});
  EXPECT_EQ(text.rfind("ШРИФТЫ, УСТАНОВЛЕННЫЕ НА ЭТОМ КОМПЬЮТЕРЕ\r\n\r\nAdmin обновляет", 0), 0u);
  EXPECT_NE(text.find("греческого для всех языков.\r\n\r\nArial\r\n"), std::string::npos);
  // Every line ends in CR LF.
  std::size_t lines = 0, crlf = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++lines;
      crlf += i > 0 && text[i - 1] == '\r';
    }
  }
  EXPECT_EQ(lines, 11u);
  EXPECT_EQ(crlf, lines);
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(FontList, WrittenFromWhatWindowsReports) {
  kestrune::test::TempDir dir;
  ASSERT_TRUE(writeInstalledFontList(dir / "fonts.txt"));
  std::string text = kestrune::test::ReadFile(dir / "fonts.txt");
  // Wine reports at least its own faces; the guide comes first.
  EXPECT_EQ(text.rfind("ШРИФТЫ", 0), 0u);
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_EQ(text.find("\r\n@"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::ui
