/*
 * Checks the diagnostic session log from the outside. startIn opens a log named after the role in
 * a given directory and writes a start line. Event appends one timestamped line per call until
 * Close or the event limit. Opening a session also prunes older logs of the same role. The last
 * test runs a helper program that crashes and reads the report it left in its log.
 */
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "diagnostics/session.h"
#include "tests/support/test_support.h"

namespace kestrune::diagnostics {
namespace {

// Splits the file text at each '\n' and drops the newlines, so a text ending in a newline adds no
// empty last entry.
std::vector<std::string> lines(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::string text = test::ReadFile(p);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(Session, StartLineAndEventFormat) {
  test::TempDir dir;
  auto s = startIn(dir.path(), "admin", "1.2.33");
  ASSERT_TRUE(s) << s.error().message();
  (*s)->Event("command id=%d code=%d", 200, 0);
  (*s)->Event("window.activation active=%t", true);
  auto path = (*s)->path();
  std::string name = PathText(path.filename());
  // rfind at position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(name.rfind("admin-", 0), 0u);
  EXPECT_TRUE(name.ends_with(".log"));
  // admin-YYYYMMDDTHHMMSS.NNNNNNNNNZ-PID-RANDOM.log
  EXPECT_EQ(name[14], 'T');
  EXPECT_EQ(name[21], '.');
  EXPECT_EQ(name[31], 'Z');
  (*s)->Close();
  (*s)->Event("after close");
  auto l = lines(path);
  // Three lines: the start line and the two events; the event sent after Close is not written.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_NE(l[0].find(" session.start role=admin build=1.2.33 pid="), std::string::npos);
  EXPECT_TRUE(l[0].ends_with("platform=windows/amd64"));
  EXPECT_TRUE(l[1].ends_with("Z command id=200 code=0"));
  EXPECT_TRUE(l[2].ends_with("Z window.activation active=true"));
  // Each event line begins with its timestamp, YYYY-MM-DDT..., hence '-' at 4 and 'T' at 10.
  EXPECT_EQ(l[1][4], '-');
  EXPECT_EQ(l[1][10], 'T');
}

TEST(Session, EventLimit) {
  test::TempDir dir;
  auto s = startIn(dir.path(), "launcher", "1.2.33");
  ASSERT_TRUE(s);
  // The start line is the first of the 4096 ordinary events.
  for (int i = 0; i < 4095 + 5; ++i)
    (*s)->Event("e %d", i);
  auto path = (*s)->path();
  (*s)->Close();
  auto l = lines(path);
  // 4100 calls, but only e 0 through e 4094 fit beside the start line, so 4096 event lines plus
  // the limit line; the last five calls are dropped.
  ASSERT_EQ(l.size(), 4097u);
  EXPECT_TRUE(l[4095].ends_with(" e 4094"));
  EXPECT_TRUE(l[4096].ends_with(" event limit reached; runtime crash recording remains enabled"));
  SessionPtr missing;
  Event(missing, "nothing %d", 1);  // must not crash
}

TEST(Session, PruneKeepsTenPerRoleAndBadRolesFail) {
  test::TempDir dir;
  for (int i = 0; i < 10; ++i) {
    test::WriteFile(dir / ("launcher-2024010" + std::to_string(i) + "T000000.000000000Z-1-1.log"),
                    "x");
  }
  test::WriteFile(dir / "admin-20230101T000000.000000000Z-1-1.log", "x");
  test::WriteFile(dir / "launcher-notes.txt", "x");
  // With the new log there are eleven launcher logs, so only the oldest, dated 20240100, is
  // removed; the admin log and the .txt file do not match and stay.
  auto s = startIn(dir.path(), "launcher", "1.2.33");
  ASSERT_TRUE(s);
  (*s)->Close();
  int launcherLogs = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string n = PathText(e.path().filename());
    if (n.rfind("launcher-", 0) == 0 && n.ends_with(".log"))
      ++launcherLogs;
  }
  EXPECT_EQ(launcherLogs, 10);
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher-20240100T000000.000000000Z-1-1.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "launcher-20240101T000000.000000000Z-1-1.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "admin-20230101T000000.000000000Z-1-1.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "launcher-notes.txt"));

  auto bad = startIn(dir / "never", "player", "1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid diagnostic role");
  // A bad role fails before the directory is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

TEST(Session, RFC3339TrimsTheFraction) {
  // 2024-12-31T23:59:59Z is 133801919990000000 ticks of 100 ns since 1601.
  const std::uint64_t base = 133801631990000000ULL;
  EXPECT_EQ(RFC3339(base), "2024-12-31T23:59:59Z");
  // 1234500 ticks of 100 ns is 0.12345 s; the fraction keeps no trailing zeros.
  EXPECT_EQ(RFC3339(base + 1234500), "2024-12-31T23:59:59.12345Z");
}

}  // namespace
}  // namespace kestrune::diagnostics

namespace kestrune::diagnostics {
namespace {

// A crash writes its report and the process ends, also when another thread
// holds the locks of the heaps and the loader at that moment: a report that
// allocated or asked the loader waited for them for ever, and the window
// froze instead of closing.
TEST(Session, CrashReportLandsInTheLogAndTheProcessEnds) {
  for (const char* how : {"crash", "crash-locked"}) {
    SCOPED_TRACE(how);
    test::TempDir dir;
    auto r = test::RunProgram("kestrune-test-helper.exe", {how, PathText(dir.path())}, 60000);
    // 0xC0000005 is the access-violation status, the code the process ends with once the report is
    // written.
    EXPECT_EQ(static_cast<DWORD>(r.exit_code), 0xC0000005u) << "ended by the report";
    std::string log;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      log = test::ReadFile(e.path());
    EXPECT_NE(log.find("about to crash"), std::string::npos) << log;
    EXPECT_NE(log.find("fatal error: exception 0xc0000005"), std::string::npos) << log;
    EXPECT_NE(log.find("(crashed):\n  kestrune-test-helper.exe+0x"), std::string::npos) << log;
    // The stack of the thread that holds the locks is there too.
    if (std::string(how) == "crash-locked") {
      // Another thread's stack heading must follow the crashed thread's section.
      EXPECT_NE(log.find("\nthread ", log.find("(crashed)")), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace kestrune::diagnostics
