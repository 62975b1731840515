// Quoting of a second process's command line, and the tree removal that
// never follows links.
#include <gtest/gtest.h>

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/process.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// What the C runtime hands the started program as its arguments.
std::vector<std::wstring> parsed(const std::wstring& line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> out;
  for (int i = 0; i < argc; ++i)
    out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

TEST(QuoteArgument, EveryArgumentComesBackUnchanged) {
  const struct {
    const wchar_t* argument;
    const wchar_t* quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"C:\\Preview\\preview.cfg", L"C:\\Preview\\preview.cfg"},
      {L"C:\\My Files\\preview.cfg", L"\"C:\\My Files\\preview.cfg\""},
      {L"C:\\My Files\\", L"\"C:\\My Files\\\\\""},
      {L"C:\\My Files\\\\", L"\"C:\\My Files\\\\\\\\\""},
      {L"", L"\"\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"C:\\Пользователи\\Администратор\\admin.cfg",
       L"C:\\Пользователи\\Администратор\\admin.cfg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << c.argument;
    auto args = parsed(L"program.exe " + QuoteArgument(c.argument) + L" next");
    ASSERT_EQ(args.size(), 3u) << c.argument;
    EXPECT_EQ(args[1], c.argument);
    EXPECT_EQ(args[2], L"next");
  }
}

TEST(QuoteArgument, TheWholeCommandLineOfAPreview) {
  std::vector<std::wstring> arguments = {
      L"--preview-config", L"C:\\Users\\A B\\AppData\\Local\\preview-1\\preview.cfg",
      L"--preview-icon",   L"C:\\Users\\A B\\AppData\\Local\\preview-1\\",
      L"--preview-source", L"D:\\admin folder\\admin.cfg"};
  auto args = parsed(CommandLine(L"C:\\Program Files\\Kestrune\\KestruneAdmin.exe", arguments));
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], L"C:\\Program Files\\Kestrune\\KestruneAdmin.exe");
  for (std::size_t i = 0; i < arguments.size(); ++i)
    EXPECT_EQ(args[i + 1], arguments[i]);
}

TEST(StartProcess, StartsAndWaits) {
  test::TempDir dir;
  auto started = StartProcess(test::BinDir() / "kestrune-test-helper.exe", {L"no-such-command"});
  ASSERT_TRUE(started) << started.error().message();
  started->Wait();
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(started->get(), &code));
  EXPECT_NE(code, STILL_ACTIVE);

  auto missing = StartProcess(dir / "missing.exe", {});
  EXPECT_FALSE(missing);
  // A missing argument is an error, not the current folder and no exception;
  // so is a path too long for Windows to start (Wine crashed on it).
  EXPECT_FALSE(StartProcess("", {}));
  auto tooLong = StartProcess(dir.path() / std::wstring(300, L'a') / L"Kestrune.exe", {});
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().message().find(kPathTooLongText), std::string::npos);

  auto hidden = StartProcess(test::BinDir() / "kestrune-test-helper.exe", {L"no-such-command"},
                             StartOptions{.hidden = true});
  ASSERT_TRUE(hidden) << hidden.error().message();
  hidden->Wait();
}

TEST(RemoveTreeNoFollow, RemovesEverythingBelowAndTheFolder) {
  test::TempDir dir;
  auto root = dir / "preview-1";
  test::WriteFile(root / "preview.cfg", "title=x\n");
  test::WriteFile(root / "sub" / "deeper" / "reload.ico", "icon");
  test::WriteFile(root / "sub" / "read-only.txt", "r");
  SetFileAttributesW((root / "sub" / "read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  auto outside = dir / "outside.txt";
  test::WriteFile(outside, "keep");

  ASSERT_TRUE(RemoveTreeNoFollow(root));
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(std::filesystem::exists(outside));
  // Already gone: still success.
  EXPECT_TRUE(RemoveTreeNoFollow(root));
}

}  // namespace
}  // namespace kestrune
