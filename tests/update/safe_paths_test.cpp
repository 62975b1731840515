#include <gtest/gtest.h>

#include <windows.h>

#include "core/base/utf.h"
#include "core/update/safe_paths.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

TEST(SafeRelative, AcceptsAndNormalises) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"system\\L2.exe", "system/L2.exe"},
      {"COM10", "COM10"},
      {"console.log", "console.log"},
      {"COM", "COM"},
      {"dir/CONSOLE", "dir/CONSOLE"},
      {"a/b c/Привет.txt", "a/b c/Привет.txt"},
  };
  for (const auto& c : cases) {
    auto r = SafeRelative(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(SafeRelative, RefusesWithTheRightMessage) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a/../b", "небезопасный относительный путь \"a/../b\""},
      {"./a", "небезопасный относительный путь \"./a\""},
      {"a//b", "небезопасный относительный путь \"a//b\""},
      {"a/", "небезопасный относительный путь \"a/\""},
      {"/a", "небезопасный относительный путь \"/a\""},
      {"C:/a", "небезопасный относительный путь \"C:/a\""},
      {"a:b", "небезопасный относительный путь \"a:b\""},
      {".", "небезопасный относительный путь \".\""},
      {"", "небезопасный относительный путь \"\""},
      {"a\nb", "небезопасный относительный путь \"a\\nb\""},
      {"..\\a", "небезопасный путь \"../a\""},
      {"dir/name.", "небезопасный путь \"dir/name.\""},
      {"dir/name ", "небезопасный путь \"dir/name \""},
      {"what?.txt", "небезопасный путь \"what?.txt\""},
      {"a/b*", "небезопасный путь \"a/b*\""},
      {"aux", "зарезервированное имя \"aux\""},
      {"Nul.txt", "зарезервированное имя \"Nul.txt\""},
      {"dir/com3.dll", "зарезервированное имя \"com3.dll\""},
      {"LPT9", "зарезервированное имя \"LPT9\""},
  };
  for (const auto& c : cases) {
    auto r = SafeRelative(std::string(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(r.error().Is(Errc::kUnsafePath));
  }
  auto nul = SafeRelative(std::string("a\0b", 3));
  EXPECT_FALSE(nul);
}

TEST(Inside, LexicalContainment) {
  using std::filesystem::path;
  EXPECT_TRUE(Inside(path(L"C:\\game"), path(L"C:\\game")));
  EXPECT_TRUE(Inside(path(L"C:\\game"), path(L"C:\\game\\system\\L2.exe")));
  EXPECT_TRUE(Inside(path(L"C:\\Game"), path(L"c:\\game\\x")));
  EXPECT_FALSE(Inside(path(L"C:\\game"), path(L"C:\\gamer\\x")));
  EXPECT_FALSE(Inside(path(L"C:\\game"), path(L"C:\\game\\..\\other")));
  EXPECT_FALSE(Inside(path(L"C:\\game"), path(L"D:\\game")));
  EXPECT_FALSE(Inside(path(L"C:\\game\\sub"), path(L"C:\\game")));
}

TEST(SecureJoin, JoinsBelowLinkFreeFolders) {
  test::TempDir dir;
  auto r = SecureJoin(dir.path(), "not/yet/there.txt");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, dir.path() / L"not" / L"yet" / L"there.txt");
  EXPECT_FALSE(SecureJoin(dir.path(), "../escape"));
}

// Under Wine, links and junctions cannot be created (CreateSymbolicLinkW is a
// stub and junction creation fails), so the refusal can be shown only on
// Windows itself.
TEST(SecureJoin, RefusesAJunctionAmongTheAncestors) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  auto link = dir / "link";
  bool made = CreateSymbolicLinkW(link.c_str(), (dir / "real").c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY |
                                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
              (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) &&
              GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!made) {
    GTEST_SKIP() << "needs directory links (reparse points), which this platform cannot create "
                    "(Wine)";
  }
  auto r = SecureJoin(link / L"deeper", "file.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ссылка или junction в пути: " + PathText(link));
}

}  // namespace
}  // namespace kestrune
