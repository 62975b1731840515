// What an update will download and the disk it needs at its peak, worked
// out before the first byte, and the refusal when a drive lacks the space.
#include <gtest/gtest.h>

#include <vector>

#include "core/update/download_plan.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Defaults describe a new file: nothing held from an earlier run, nothing replaced, the archive
// kept in the cache, and not unpacked in memory.
PlannedFile file(std::string name,
                 std::int64_t archive,
                 std::int64_t size,
                 std::int64_t held = 0,
                 std::int64_t replaced = 0,
                 bool kept = true,
                 bool memory = false) {
  PlannedFile f;
  f.cacheName = std::move(name);
  f.archiveSize = archive;
  f.size = size;
  f.held = held;
  f.replaced = replaced;
  f.keptInCache = kept;
  f.inMemory = memory;
  return f;
}

TEST(DownloadPlan, BytesAndPeaksOfTypicalRuns) {
  struct Case {
    const char* name;
    std::vector<PlannedFile> files;
    // How many files are worked on at once. Only the cases whose peaks count concurrent work
    // depend on it.
    std::int64_t threads;
    std::int64_t download, cachePeak, clientPeak;
  };
  // Worked numbers. Held parts: (100-40)+(50-50)=60 fetched, while the client still gets
  // 300+60=360. Archives not kept with 2 threads: the cache peak is the two largest archives,
  // 100+90=190. In memory: only b's 70 reaches the cache. Names differing only in case share one
  // archive: 100 fetched, but 10+10=20 in the client.
  const Case cases[] = {
      {"nothing to do", {}, 8, 0, 0, 0},
      {"new files, archives kept: all of them stay in the cache",
       {file("a.zip", 100, 300), file("b.zip", 50, 60)},
       8,
       150,
       150,
       360},
      {"a part held from an earlier run is not fetched again",
       {file("a.zip", 100, 300, 40), file("b.zip", 50, 60, 50)},
       8,
       60,
       60,
       360},
      {"archives not kept: only those at work at once sit in the cache",
       {file("a.zip", 100, 100, 0, 0, false), file("b.zip", 70, 70, 0, 0, false),
        file("c.zip", 90, 90, 0, 0, false)},
       2,
       260,
       190,
       260},
      {"small archives in memory never touch the cache",
       {file("a.zip", 100, 100, 0, 0, false, true), file("b.zip", 70, 70, 0, 0, false)},
       8,
       170,
       70,
       170},
      {"two files of one archive fetch it once",
       {file("same.zip", 100, 10), file("SAME.zip", 100, 10)},
       8,
       100,
       100,
       20},
      {"a replaced file grows by the difference, its temporary stands beside the old one",
       {file("a.zip", 100, 500, 0, 400)},
       8,
       100,
       100,
       500},
      {"a smaller file needs its temporary only",
       {file("a.zip", 100, 300, 0, 1000)},
       8,
       100,
       100,
       300},
      {"temporaries beside replaced files count for the installs at work at once",
       {file("a.zip", 10, 300, 0, 300), file("b.zip", 10, 200, 0, 200),
        file("c.zip", 10, 100, 0, 100)},
       2,
       30,
       30,
       500},
  };
  // Replacing 400 bytes with 500 peaks at 500, and replacing 1000 with 300 peaks at the 300 of the
  // temporary. With 2 threads over 300, 200 and 100, the two largest temporaries give 300+200=500.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadPlan plan = PlanDownload(c.files, c.threads);
    // Duplicates of one archive still count as separate files here.
    EXPECT_EQ(plan.files, static_cast<std::int64_t>(c.files.size()));
    EXPECT_EQ(plan.downloadBytes, c.download);
    EXPECT_EQ(plan.cachePeak, c.cachePeak);
    EXPECT_EQ(plan.clientPeak, c.clientPeak);
  }
}

// Client and cache on one drive add up; the refusal names the drive and the
// amount missing, and a drive of unknown free space passes.
TEST(DownloadPlan, SpaceOnOneDriveAddsUpAndTheRefusalNamesIt) {
  test::TempDir dir;
  DownloadPlan plan;
  plan.clientPeak = 3 << 20;
  plan.cachePeak = 2 << 20;
  // The cache folder does not exist yet, but it still resolves to the drive of dir, so both peaks
  // add up to 3 MiB + 2 MiB = 5 MiB in one entry.
  auto needs = DriveNeeds(plan, dir / "game", dir / "cache" / "not" / "yet");
  ASSERT_EQ(needs.size(), 1u) << "both folders lie on one drive";
  EXPECT_EQ(needs[0].bytes, 5 << 20);
  EXPECT_FALSE(needs[0].drive.empty());
  EXPECT_GE(needs[0].free, 0);

  // Fields are drive, path, bytes needed and free. Free exactly equal to the need passes, and a
  // free of -1 (unknown) passes too.
  const std::vector<DriveNeed> cases = {
      {"D:\\", dir.path(), 5 << 20, 5 << 20},
      {"D:\\", dir.path(), 5 << 20, -1},
  };
  for (const auto& n : cases)
    EXPECT_TRUE(CheckSpace({n})) << n.free;
  // C: needs 1 byte and has 100, so only D: fails: 5 MiB needed, 1 MiB free, 4 MiB short, shown in
  // MB to one decimal.
  auto refused = CheckSpace({{"C:\\", dir.path(), 1, 100}, {"D:\\", dir.path(), 5 << 20, 1 << 20}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "недостаточно места на диске D:\\: нужно 5.0 МБ, свободно 1.0 МБ, не хватает 4.0 МБ");
}

}  // namespace
}  // namespace kestrune
