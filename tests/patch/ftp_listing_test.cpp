// FTP folder listings as servers send them: which lines are entries, and
// the size and time each entry carries.
#include <gtest/gtest.h>

#include "core/patch/ftp_listing.h"

namespace kestrune {
namespace {

// 2026-12-17 12:00:00 UTC.
constexpr std::int64_t kNow = 1797508800;

// One expected entry. A size of -1 stands for a size the listing did not give or that could not be
// read, and a modified value of 0 for a time the parser could not read.
struct Listed {
  std::string name;
  bool directory;
  std::int64_t size;
  std::int64_t modified;
};

// ASSERT inside this helper returns only from the helper, so a wrong entry count skips the
// comparison of the entries themselves.
void expectEntries(const Result<std::vector<RemoteEntry>>& got,
                   const std::vector<Listed>& want,
                   std::string_view what) {
  ASSERT_TRUE(got) << what;
  ASSERT_EQ(got->size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Entries are compared by position, so the parser must keep the server's order.
    const auto& e = (*got)[i];
    EXPECT_EQ(e.name, want[i].name) << what << " #" << i;
    EXPECT_EQ(e.directory, want[i].directory) << what << " " << e.name;
    EXPECT_EQ(e.size, want[i].size) << what << " " << e.name;
    EXPECT_EQ(e.modified, want[i].modified) << what << " " << e.name;
  }
}

TEST(FTPListing, MLSDTakesTypeSizeAndTimeFromTheFacts) {
  // The expected list omits the cdir, pdir and symlink lines, any line with an empty name and a
  // line with no facts. Fact names match in any case (Type=FILE). The ".123" fraction is ignored,
  // so 20240229235959 gives 1709251199. A negative size, a size like 12x, a short time, month 13,
  // 30 February and a time before 1970 give -1 or 0 but keep the entry.
  expectEntries(parseMLSD("type=cdir;modify=20240101000000; .\r\n"
                          "type=pdir; ..\r\n"
                          "type=dir;modify=20240229235959.123; folder  two\r\n"
                          "Type=FILE;Size=10;Modify=19700101000001;UNIX.mode=0644; File.TXT\r\n"
                          "type=file;size=-3;modify=2024; odd\n"
                          "type=OS.unix=symlink;size=4; link\n"
                          "type=file;size=7;\r\n"
                          "type=file;size=12x;modify=20241301000000; bad month\n"
                          "type=file;modify=20240230000000; no 30 February\n"
                          "type=file;modify=19691231235959; before 1970\n"
                          "type=dir; \n"
                          "no facts here\n"),
                {{"folder  two", true, -1, 1709251199},
                 {"File.TXT", false, 10, 1},
                 {"odd", false, -1, 0},
                 {"bad month", false, -1, 0},
                 {"no 30 February", false, -1, 0},
                 {"before 1970", false, -1, 0}},
                "MLSD");
}

TEST(FTPListing, LISTReadsTheLongFormat) {
  // kNow is 12:00 on Dec 17. "Dec 17 11:30" therefore reads as kNow - 1800 = 1797507000, and "Dec
  // 18" as one day later, 1797593400. "Dec 19" is more than a day ahead, so it falls back one
  // year: 1797679800 - 31536000 = 1766143800. The total line, the dot entries, the symlink and
  // lines missing their name are dropped.
  expectEntries(
      parseLIST("total 12\r\n"
                "drwxr-xr-x    2 ftp      ftp          4096 Jan 01  2024 folder with  spaces\r\n"
                "-rw-r--r--    1 ftp      ftp            10 Dec 17 11:30 today.txt\r\n"
                "-rw-r--r--    1 ftp      ftp            11 Dec 18 11:30 tomorrow.txt\r\n"
                "-rw-r--r--    1 ftp      ftp            12 Dec 19 11:30 last year.txt\r\n"
                "-rw-r--r--    1 ftp      ftp           big Feb 29 2023 no 29 February\n"
                "-rw-r--r--    1 ftp      ftp             1 Foo 01 2024 odd month\n"
                "-rw-r--r--    1 ftp      ftp             1 Jan 01 25:00 odd hour\n"
                "drwxr-xr-x    2 ftp      ftp          4096 Jan 01 00:00 .\n"
                "drwxr-xr-x    2 ftp      ftp          4096 Jan 01 00:00 ..\n"
                "lrwxrwxrwx    1 ftp      ftp             4 Jan 01 00:00 link -> x\n"
                "-rw-r--r--    1 ftp      ftp            10 Jan 01 00:00\n"
                "-rw-r--r--    1 ftp ftp 10 Jan\n"
                "drwx------ 3 user group 0 Dec 31 23:59 Кириллица",
                kNow),
      {{"folder with  spaces", true, 4096, 1704067200},
       {"today.txt", false, 10, 1797507000},
       // A server clock up to a day ahead still reads as this year.
       {"tomorrow.txt", false, 11, 1797593400},
       {"last year.txt", false, 12, 1766143800},
       {"no 29 February", false, -1, 0},
       {"odd month", false, 1, 0},
       {"odd hour", false, 1, 0},
       {"Кириллица", true, 0, 1767225540}},
      "LIST");
}

TEST(FTPListing, TimesBeforeTheYearTurnsAreLastYears) {
  // On 1 January, "Dec 31 23:59" is yesterday; "Jan 01" is today.
  constexpr std::int64_t newYear = 1798761600;  // 2027-01-01 00:00:00 UTC
  // At 00:01 after the turn of the year, "Dec 31 23:59" would lie almost a year ahead, so it is
  // read as the previous year: newYear - 60.
  EXPECT_EQ(parseLISTTime("Dec", "31", "23:59", newYear + 60), newYear - 60);
  EXPECT_EQ(parseLISTTime("Jan", "01", "00:01", newYear + 60), newYear + 60);
  EXPECT_EQ(parseLISTTime("Feb", "29", "12:00", 1709208000), 1709208000);  // 2024, a leap year
  // 2100 is divisible by 100 but not by 400, so it has no 29 February and the time is 0.
  EXPECT_EQ(parseLISTTime("Feb", "29", "2100", kNow), 0);
  // 28 February 2100 is accepted and gives 4107542399, past the 32-bit range of seconds.
  EXPECT_EQ(parseMLSDTime("21000228235959"), 4107542399);
  // A short field or a space among the digits makes the whole time 0.
  EXPECT_EQ(parseMLSDTime("2024010100000"), 0) << "one digit short";
  EXPECT_EQ(parseMLSDTime("20240101 00000"), 0);
}

}  // namespace
}  // namespace kestrune
