#include <gtest/gtest.h>

#include <windows.h>

#include "core/base/format.h"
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
      {"system\\L2.exe", "system/L2.exe"}, {"COM10", "COM10"},
      {"console.log", "console.log"},      {"COM", "COM"},
      {"dir/CONSOLE", "dir/CONSOLE"},      {"a/b c/Привет.txt", "a/b c/Привет.txt"},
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

TEST(SafeRelative, RefusesTextThatIsNotUTF8) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"a\xff", "путь не в кодировке UTF-8: \"a\\xff\""},
      {"dir/\x80x", "путь не в кодировке UTF-8: \"dir/\\x80x\""},
      {"\xd0", "путь не в кодировке UTF-8: \"\\xd0\""},                    // cut short
      {"\xd0\x9f\xd0", "путь не в кодировке UTF-8: \"П\\xd0\""},           // cut after a good one
      {"\xc0\xaf", "путь не в кодировке UTF-8: \"\\xc0\\xaf\""},           // overlong "/"
      {"\xc1\xbf", "путь не в кодировке UTF-8: \"\\xc1\\xbf\""},           // overlong two bytes
      {"\xe0\x80\xae", "путь не в кодировке UTF-8: \"\\xe0\\x80\\xae\""},  // overlong "."
      {"\xf0\x80\x80\xaf", "путь не в кодировке UTF-8: \"\\xf0\\x80\\x80\\xaf\""},
      {"\xed\xa0\x80", "путь не в кодировке UTF-8: \"\\xed\\xa0\\x80\""},  // high surrogate
      {"\xed\xbf\xbf", "путь не в кодировке UTF-8: \"\\xed\\xbf\\xbf\""},  // low surrogate
      {"\xf4\x90\x80\x80", "путь не в кодировке UTF-8: \"\\xf4\\x90\\x80\\x80\""},
  };
  for (const auto& c : cases) {
    auto r = SafeRelative(c.in);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(r.error().Is(Errc::kUnsafePath));
  }
  // The largest characters of each length are fine.
  EXPECT_TRUE(SafeRelative("\xdf\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf"));
}

TEST(SafeRelative, RefusesEveryControlCharacter) {
  std::vector<char> controls;
  for (int c = 0; c < 0x20; ++c)
    controls.push_back(static_cast<char>(c));
  controls.push_back(0x7f);
  for (char c : controls) {
    std::string path = std::string("dir/a") + c + "b.txt";
    auto r = SafeRelative(path);
    ASSERT_FALSE(r) << static_cast<int>(c);
    EXPECT_EQ(r.error().message(), "небезопасный относительный путь " + Quote(path));
    EXPECT_TRUE(r.error().Is(Errc::kUnsafePath));
  }
  EXPECT_TRUE(SafeRelative("dir/a b~!@#$%^&()_+=-{}[];',.txt"));
}

// Whether Windows itself takes the last component of a path for a device.
bool systemSaysDevice(const std::string& name) {
  using Fn = ULONG(WINAPI*)(PCWSTR);
  static auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlIsDosDeviceName_U")));
  if (!fn)
    return false;
  std::wstring full = L"C:\\game\\" + Widen(name);
  return fn(full.c_str()) != 0;
}

TEST(SafeRelative, DeviceNamesInEveryFormWindowsTakes) {
  struct Case {
    std::string name;
    bool device;  // what Windows opens as a device
  } cases[] = {
      {"NUL", true},
      {"nul.txt", true},
      {"NUL .txt", true},
      {"nul   .tar.gz", true},
      {"com1 .dat", true},
      {"Com1", true},
      {"LPT9.log", true},
      {"lpt5 .x", true},
      {"COM0", true},
      {"LPT0.txt", true},
      {"PRN .ini", true},
      {"aux .a.b", true},
      {"COM\xc2\xb9", true},
      {"com\xc2\xb2.txt", true},
      {"LPT\xc2\xb3 .dat", true},
      {"lpt\xc2\xb9", true},
      {"COM\xe2\x81\xb4", false},  // superscript four is no device
      {"COM10", false},
      {"CONSOLE", false},
      {"NULL.txt", false},
      {"COM", false},
      {"LPT", false},
      {" NUL.txt", false},
      {"xnul.txt", false},
      {"nul_.txt", false},
      {"CO M1.txt", false},
      {"LPT1x", false},
      {"a.nul", false},
      {"COM\xc2\xb9\xc2\xb9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = SafeRelative("dir/" + c.name);
    bool reserved = !r && r.error().message().starts_with("зарезервированное имя ");
    EXPECT_EQ(reserved, c.device);
    if (reserved) {
      EXPECT_EQ(r.error().message(), "зарезервированное имя " + Quote(c.name));
    }
    // Whatever the system in use takes for a device, the rule refuses too.
    if (systemSaysDevice(c.name)) {
      EXPECT_TRUE(reserved);
    }
  }
  // The forms with blanks before the dot are devices to the system itself,
  // not only to the rule.
  EXPECT_TRUE(systemSaysDevice("NUL .txt"));
  EXPECT_TRUE(systemSaysDevice("com1 .dat"));
  EXPECT_FALSE(systemSaysDevice("COM10"));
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

// Where the link check of a joined path stops: below the volume root, which
// for a network share is the share itself. Above it there is no folder to ask
// about (a server is no folder), so asking failed every game folder on a
// share.
TEST(LinkWalk, StopsBelowTheVolumeRootOfEveryPathForm) {
  struct Case {
    const wchar_t* path;
    const wchar_t* root;                 // VolumeRoot
    std::vector<const wchar_t*> walked;  // what the check looks at, in order
  } cases[] = {
      {L"C:\\game\\data\\a.txt",
       L"C:\\",
       {L"C:\\game\\data\\a.txt", L"C:\\game\\data", L"C:\\game"}},
      {L"c:/game/a.txt", L"c:/", {L"c:/game/a.txt", L"c:/game"}},
      {L"C:\\a.txt", L"C:\\", {L"C:\\a.txt"}},
      {L"\\\\server\\share\\game\\a.txt",
       L"\\\\server\\share\\",
       {L"\\\\server\\share\\game\\a.txt", L"\\\\server\\share\\game"}},
      {L"\\\\server\\share\\a.txt", L"\\\\server\\share\\", {L"\\\\server\\share\\a.txt"}},
      {L"//server/share/game", L"//server/share/", {L"//server/share/game"}},
      {L"\\\\server\\share", L"\\\\server\\share", {}},
      {L"\\\\server", L"\\\\server", {}},
      {L"\\\\?\\C:\\game\\a.txt", L"\\\\?\\C:\\", {L"\\\\?\\C:\\game\\a.txt", L"\\\\?\\C:\\game"}},
      {L"\\\\.\\D:\\game", L"\\\\.\\D:\\", {L"\\\\.\\D:\\game"}},
      {L"\\\\?\\UNC\\server\\share\\game\\a.txt",
       L"\\\\?\\UNC\\server\\share\\",
       {L"\\\\?\\UNC\\server\\share\\game\\a.txt", L"\\\\?\\UNC\\server\\share\\game"}},
      {L"\\\\?\\unc\\server\\share\\game",
       L"\\\\?\\unc\\server\\share\\",
       {L"\\\\?\\unc\\server\\share\\game"}},
      {L"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\game\\a.txt",
       L"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\",
       {L"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\game\\a.txt",
        L"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\game"}},
      {L"\\game\\a.txt", L"\\", {L"\\game\\a.txt", L"\\game"}},
      {L"game\\a.txt", L"", {L"game\\a.txt", L"game"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(VolumeRoot(c.path), std::wstring_view(c.root));
    std::vector<std::wstring> walked;
    for (const auto& p : linkWalk(std::filesystem::path(c.path)))
      walked.push_back(p.native());
    EXPECT_EQ(walked, std::vector<std::wstring>(c.walked.begin(), c.walked.end()));
  }

  // The check of the many writes below a root stops at the root itself.
  const std::filesystem::path stop = L"\\\\server\\share\\games\\game";
  std::vector<std::wstring> below;
  for (const auto& p : linkWalk(stop / L"data" / L"a.txt", &stop))
    below.push_back(p.native());
  EXPECT_EQ(below, (std::vector<std::wstring>{L"\\\\server\\share\\games\\game\\data\\a.txt",
                                              L"\\\\server\\share\\games\\game\\data",
                                              L"\\\\server\\share\\games\\game"}));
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
  if (CreateSymbolicLinkW(
          link.c_str(), (dir / "real").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES &&
      (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return link;
  }
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
  if (n == 0 || n >= 4096)
    return {};
  std::wstring state(buf, n);
  if (!state.empty() && state[0] == L'/')
    state = L"Z:" + state;
  auto harnessLink = std::filesystem::path(state) / L"links" / L"link";
  DWORD attrs = GetFileAttributesW(harnessLink.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return {};
  return harnessLink.make_preferred();
}

TEST(SecureJoin, RefusesALinkAmongTheAncestors) {
  test::TempDir dir;
  auto link = directoryLink(dir);
  if (link.empty())
    GTEST_SKIP() << "needs a directory link; none could be made or found";
  auto r = SecureJoin(link / L"deeper", "file.txt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ссылка или junction в пути: " + PathText(link));
  EXPECT_TRUE(r.error().Is(Errc::kUnsafePath));
  // The same check guards the relative part: a link below the root.
  auto below = SecureJoin(link.parent_path(), PathText(link.filename()) + "/x/y.txt");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message(), "ссылка или junction в пути: " + PathText(link));

  // The check before a run's writes stops at its root: a link above the root
  // is the run's own starting point, checked when it began; the root itself
  // and everything below it are checked every time.
  auto above = SecureJoinBelow(link / L"deeper", "file.txt");
  ASSERT_TRUE(above) << above.error().message();
  EXPECT_EQ(*above, link / L"deeper" / L"file.txt");
  for (auto [root, rel] : {std::pair{link, std::string("file.txt")},
                           std::pair{link.parent_path(), PathText(link.filename()) + "/x/y.txt"}}) {
    auto r = SecureJoinBelow(root, rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().message(), "ссылка или junction в пути: " + PathText(link));
  }
}

// The joiner of a run's checks walks each folder once, but still refuses a
// link as the last element, and a link that appears where nothing was when
// the run first looked.
TEST(SafeJoiner, RefusesLinksThatAppearWhereTheCheckHappens) {
  test::TempDir dir;
  auto link = directoryLink(dir);
  if (link.empty())
    GTEST_SKIP() << "needs a directory link; none could be made or found";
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
      CreateSymbolicLinkW(
          late.c_str(), (root / L"real").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    }
    for (int i = 0; i < 100 && GetFileAttributesW(late.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(50);
    }
    ASSERT_NE(GetFileAttributesW(late.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the harness made no link";
    auto again = joiner.Join(name + "/file.txt");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "ссылка или junction в пути: " + PathText(late));
    EXPECT_FALSE(joiner.Join(name));
  }
}

// A pass over many paths takes what lies below a folder it found missing as
// missing; nothing else, and no other folder whose name merely starts alike.
TEST(SafeJoiner, PassTakesOnlyWhatLiesBelowAMissingFolderAsMissing) {
  test::TempDir dir;
  test::WriteFile(dir.path() / L"maps" / L"d10" / L"f.dat", "123");
  test::WriteFile(dir.path() / L"maps" / L"d1.dat", "1234");
  SafeJoiner joiner(dir.path());
  SafeJoiner::MissingFolders pass;
  auto first = joiner.Join("maps/d1/a.dat", &pass);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_FALSE(first->stat);

  struct Case {
    const char* rel;
    std::int64_t size;  // -1: missing
  };
  for (const Case& c :
       {Case{"maps/d10/f.dat", 3}, Case{"maps/d1.dat", 4}, Case{"MAPS/D1/b.dat", -1},
        Case{"maps/d1/x/y.dat", -1}, Case{"maps/d1", -1}}) {
    auto r = joiner.Join(c.rel, &pass);
    ASSERT_TRUE(r) << c.rel << ": " << r.error().message();
    EXPECT_EQ(r->stat ? r->stat->size : -1, c.size) << c.rel;
    EXPECT_EQ(PathText(r->path), PathText((dir.path() / PathFromText(c.rel)).make_preferred()))
        << c.rel;
  }

  // Outside a pass the folder is looked at again: what was made since is seen.
  test::WriteFile(dir.path() / L"maps" / L"d1" / L"a.dat", "12345");
  auto later = joiner.Join("maps/d1/a.dat");
  ASSERT_TRUE(later) << later.error().message();
  ASSERT_TRUE(later->stat);
  EXPECT_EQ(later->stat->size, 5);
  auto forWrite = joiner.JoinForWrite("maps/d1/a.dat");
  ASSERT_TRUE(forWrite) << forWrite.error().message();
  EXPECT_FALSE(forWrite->stat);
}

}  // namespace
}  // namespace kestrune
