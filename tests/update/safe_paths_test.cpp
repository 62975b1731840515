#include <gtest/gtest.h>

#include <windows.h>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/safe_paths.h"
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

// A directory link among the ancestors. Windows makes one with
// CreateSymbolicLinkW; under Wine, where that call is a stub, the harness
// provides a Unix directory link, which Wine shows as a reparse point.
std::filesystem::path directoryLink(const test::TempDir& dir) {
  std::filesystem::create_directories(dir / "real");
  auto link = dir / "link";
  if (CreateSymbolicLinkW(link.c_str(), (dir / "real").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY |
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES &&
      (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return link;
  }
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  if (n == 0 || n >= 4096) return {};
  std::wstring state(buf, n);
  if (!state.empty() && state[0] == L'/') state = L"Z:" + state;
  auto harnessLink = std::filesystem::path(state) / L"links" / L"link";
  DWORD attrs = GetFileAttributesW(harnessLink.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
  return harnessLink.make_preferred();
}

TEST(SecureJoin, RefusesALinkAmongTheAncestors) {
  test::TempDir dir;
  auto link = directoryLink(dir);
  if (link.empty()) GTEST_SKIP() << "needs a directory link; none could be made or found";
  auto r = SecureJoin(link / L"deeper", "file.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ссылка или junction в пути: " + PathText(link));
  EXPECT_TRUE(r.error().Is(Errc::kUnsafePath));
  // The same check guards the relative part: a link below the root.
  auto below = SecureJoin(link.parent_path(), PathText(link.filename()) + "/x/y.txt");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message(), "ссылка или junction в пути: " + PathText(link));
}

// The joiner of a run's checks walks each folder once, but still refuses a
// link as the last element, and a link that appears where nothing was when
// the run first looked.
TEST(SafeJoiner, RefusesLinksThatAppearWhereTheCheckHappens) {
  test::TempDir dir;
  auto link = directoryLink(dir);
  if (link.empty()) GTEST_SKIP() << "needs a directory link; none could be made or found";
  auto root = link.parent_path();
  SafeJoiner joiner(root);

  for (const char* rel : {"link", "link/file.txt", "link/deeper/file.txt"}) {
    auto r = joiner.Join(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(r.error().Is(Errc::kUnsafePath)) << rel;
  }

  std::filesystem::create_directories(root / L"plain");
  test::WriteFile(root / L"plain" / L"file.txt", "12345");
  auto file = joiner.Join("plain/file.txt");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->stat);
  EXPECT_EQ(file->stat->size, 5);
  auto missing = joiner.Join("plain/none.txt");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->stat);

  // Nothing at "late-..." yet; then the harness makes a link there while
  // the joiner is in use (Wine cannot make one from this side).
  {
    std::string name = "late-" + RandomSuffix();
    auto first = joiner.Join(name + "/file.txt");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_FALSE(first->stat);
    auto late = root / PathFromText(name);
    bool harness = root != dir.path();
    if (harness) {
      test::WriteFile(root / PathFromText("make-" + name), "");
    } else {
      CreateSymbolicLinkW(late.c_str(), (root / L"real").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    }
    for (int i = 0; i < 100 && GetFileAttributesW(late.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(50);
    }
    ASSERT_NE(GetFileAttributesW(late.c_str()), INVALID_FILE_ATTRIBUTES) << "the harness made no link";
    auto again = joiner.Join(name + "/file.txt");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "ссылка или junction в пути: " + PathText(late));
    EXPECT_FALSE(joiner.Join(name));
  }
}

}  // namespace
}  // namespace kestrune
