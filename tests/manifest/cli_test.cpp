/*
 * Runs the command-line tool's manifest check subcommand on small CSV files. A valid list prints
 * its entry count; an invalid one exits with 1, puts the reader's own message on stderr and prints
 * nothing on stdout. A missing file also exits with 1, and an unknown or absent subcommand exits
 * with 2.
 */
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Keeps the text before the first CR or LF.
std::string firstLine(const std::string& s) {
  return s.substr(0, s.find_first_of("\r\n"));
}

TEST(ManifestCommand, CountsEntriesOrReportsTheReadersMessage) {
  test::TempDir dir;
  test::WriteFile(dir / "link.csv",
                  "relativePath,hash,size,archiveSize,lastUpdateFile,force\n"
                  "a.txt,0123456789abcdef,1,5,,1\nsystem/L2.exe,0123456789abcdef,1,5,,0\n");
  auto ok = test::RunProgram("kestrune-cli.exe", {"manifest", "check", PathText(dir / "link.csv")});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(firstLine(ok.out), "2 entries");

  test::WriteFile(dir / "bad.csv",
                  "relativePath,hash,size,archiveSize,lastUpdateFile,force\n"
                  "a.txt,0123456789abcdef,1,5,,true\n");
  auto bad = test::RunProgram("kestrune-cli.exe", {"manifest", "check", PathText(dir / "bad.csv")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(firstLine(bad.err), "force должен быть 0 или 1: a.txt");
  EXPECT_TRUE(bad.out.empty());

  auto missing =
      test::RunProgram("kestrune-cli.exe", {"manifest", "check", PathText(dir / "none.csv")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_FALSE(missing.err.empty());

  EXPECT_EQ(test::RunProgram("kestrune-cli.exe", {"manifest", "verify", "x"}).exit_code, 2);
  EXPECT_EQ(test::RunProgram("kestrune-cli.exe", {"manifest"}).exit_code, 2);
}

}  // namespace
}  // namespace kestrune
