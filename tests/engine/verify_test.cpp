// Local verification and the check cache, on a folder without a server.
#include <gtest/gtest.h>

#include <optional>

#include <windows.h>

#include "core/base/utf.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/update/update_run.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Builds a list entry that matches content exactly: both hashes and the size come from the same
// bytes, so a file written with that content is up to date. Force defaults to true, so content is
// checked rather than just existence.
Entry entryFor(const std::string& path, const std::string& content, bool force = true) {
  Entry e;
  e.Path = path;
  e.Hash = XXH64Hex(content);
  e.SHA256 = SHA256Hex(content);
  e.Size = static_cast<std::int64_t>(content.size());
  e.ArchiveSize = 1;
  e.Force = force;
  return e;
}

// One verification setup on a fresh temporary folder. previous is the check cache read before the
// run and next is the one it fills. Both are made with an empty folder text, so they start with no
// records.
struct Folder {
  test::TempDir dir;
  Settings settings = Defaults();
  Reporter reporter;
  checkCache previous{""};
  checkCache next{""};

  std::filesystem::path client() const { return dir / "game"; }
  std::filesystem::path cache() const { return dir / "cache"; }

  // A new SafeJoiner rooted at the client folder is made on each call. An empty exe means no
  // program file is protected; full is passed through to verifyEntries unchanged.
  Result<std::vector<bool>> verify(const std::vector<Entry>& entries,
                                   bool full = false,
                                   std::filesystem::path exe = {}) {
    SafeJoiner joiner(client());
    VerifyContext ctx{client(), cache(), exe,       &settings, &reporter,
                      &joiner,  full,    &previous, &next};
    return verifyEntries(CancelToken(), ctx, entries);
  }
};

TEST(Verify, ForceDecidesBetweenExistenceAndContent) {
  Folder f;
  std::filesystem::create_directories(f.client());
  test::WriteFile(f.client() / L"opt.ini", "anything at all");
  test::WriteFile(f.client() / L"same-size.bin", "abcX");
  test::WriteFile(f.client() / L"good.bin", "good");
  // Expected needs, in order: opt.ini is force-0 and exists, so its differing content does not
  // matter (false). missing-opt.ini is absent (true). same-size.bin has the right length but other
  // bytes (true). good.bin matches (false). missing.bin is absent (true).
  std::vector<Entry> entries = {
      entryFor("opt.ini", "the server's version", false),
      entryFor("missing-opt.ini", "x", false),
      entryFor("same-size.bin", "abcd"),
      entryFor("good.bin", "good"),
      entryFor("missing.bin", "m"),
  };
  // A force-0 file is never read: hold it open without sharing.
  test::Background holder("kestrune-test-helper.exe",
                          {"hold-open", PathText(f.client() / L"opt.ini")});
  // Waiting for the helper's "open" line ensures the lock is held before verification starts. If
  // verify tried to read opt.ini, it would fail instead of returning a result.
  ASSERT_TRUE(holder.WaitForOutput("open"));
  auto needs = f.verify(entries);
  ASSERT_TRUE(needs) << needs.error().message();
  EXPECT_EQ(*needs, (std::vector<bool>{false, true, true, false, true}));
  auto p = f.reporter.SnapshotWithDetails(false).progress;
  // Every one of the five entries counts as done, whatever its outcome.
  EXPECT_EQ(p.Done, 5);
  EXPECT_EQ(p.Skipped, 2);
  // Neither the force-0 file nor the files needing an update reach the next cache.
  EXPECT_EQ(f.next.Files.size(), 1u) << "only up-to-date force-1 files are recorded";
  EXPECT_TRUE(f.next.Files.contains("good.bin"));
}

TEST(Verify, RefusesProtectedAndNonFileTargets) {
  Folder f;
  std::filesystem::create_directories(f.client() / L"folder.dat");
  auto folder = f.verify({entryFor("folder.dat", "x")});
  ASSERT_FALSE(folder);
  // A directory standing where a listed file should be is an error, not a file to update. The
  // message carries the full joined path.
  EXPECT_EQ(folder.error().message(), "ожидался файл: " + PathText(f.client() / L"folder.dat"));

  auto exe = f.client() / L"Kestrune.exe";
  // The program's own file is refused even though the listed name differs from it only in case.
  // The message quotes the path as the list wrote it.
  auto self = f.verify({entryFor("kestrune.EXE", "x")}, false, exe);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message(), "защищённый путь: kestrune.EXE");

  // A second setup places the cache folder inside the client folder. A listed file under that
  // cache folder must be refused, so an update cannot overwrite the cache's own state.
  Folder nested;
  nested.settings.Update.CacheDirectory = "game/cache";
  SafeJoiner joiner(nested.client());
  VerifyContext ctx{nested.client(),
                    nested.client() / L"cache",
                    {},
                    &nested.settings,
                    &nested.reporter,
                    &joiner,
                    false,
                    &nested.previous,
                    &nested.next};
  auto inCache = verifyEntries(CancelToken(), ctx, {entryFor("cache/check-state.json", "x")});
  ASSERT_FALSE(inCache);
  EXPECT_EQ(inCache.error().message(), "защищённый путь: cache/check-state.json");
}

TEST(CheckCache, QuickCheckTrustsOnlyUnchangedRecords) {
  Folder f;
  auto path = f.client() / L"data.bin";
  test::WriteFile(path, "content");
  Entry e = entryFor("Data.bin", "content");
  // The file is first confirmed to match the entry, so the record below describes an up-to-date
  // file.
  ASSERT_TRUE(*VerifyLocal(CancelToken(), path, e));
  checkCache cache(PathText(f.client()));
  // The entry's path is Data.bin while the file is data.bin; the lookup below still matches.
  cache.record(path, e);
  // save writes check-state.json into the given cache folder, which is where loadCheckCache reads
  // it from.
  ASSERT_TRUE(cache.save(f.cache()));

  auto loaded = loadCheckCache(f.cache() / L"check-state.json", PathText(f.client()));
  EXPECT_TRUE(loaded.matches(path, e));

  Entry other = e;
  other.Hash = "0000000000000000";
  // A record holds the entry's hash as well as the file's size and time. A record is trusted only
  // while all of them agree.
  EXPECT_FALSE(loaded.matches(path, other)) << "a new hash in the list invalidates the record";

  // Touching the modification time makes the file be hashed again.
  auto st = StatFollow(path);
  ASSERT_TRUE(st);
  // Any modification time different from the recorded one is enough to make the record stale.
  ASSERT_TRUE(SetModificationTime(path, 116444736000000000ULL + 10000000ULL * 1700000000ULL));
  EXPECT_FALSE(loaded.matches(path, e));

  // A cache written for another folder, even one differing only in case, is ignored.
  std::string upper = PathText(f.client());
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Guards against a folder text with no letters, which the upper-casing would leave unchanged.
  ASSERT_NE(upper, PathText(f.client()));
  EXPECT_TRUE(loadCheckCache(f.cache() / L"check-state.json", upper).Files.empty());

  // Damaged files are ignored silently.
  test::WriteFile(f.cache() / L"check-state.json", "{not json");
  EXPECT_TRUE(loadCheckCache(f.cache() / L"check-state.json", PathText(f.client())).Files.empty());
}

TEST(CheckCache, SlotRecordsAreSavedWithTheOthersAndOnlyOnce) {
  Folder f;
  std::vector<Entry> entries = {entryFor("A.bin", "aa"), entryFor("b.bin", "bbb"),
                                entryFor("c.bin", "c")};
  for (const auto& e : entries)
    test::WriteFile(f.client() / PathFromText(e.Path), "x");
  checkCache cache(PathText(f.client()));
  // A record made directly, before any slots exist, must survive reserve and be saved alongside
  // the slot records.
  cache.record(f.client() / L"c.bin", entries[2]);  // made before the slots
  // reserve gives each entry of the list a slot by index. record(0, stat) then fills the slot for
  // A.bin with only its file state; the hash comes from the entry.
  cache.reserve(entries);
  auto st = StatFollow(f.client() / L"A.bin");
  ASSERT_TRUE(st);
  cache.record(0, *st);
  cache.reserve(entries);  // the same list keeps what its slots hold
  ASSERT_TRUE(cache.save(f.cache()));

  auto loaded = loadCheckCache(f.cache() / L"check-state.json", PathText(f.client()));
  ASSERT_EQ(loaded.Files.size(), 2u);
  // Record keys are lower case: A.bin is stored as a.bin.
  ASSERT_TRUE(loaded.Files.contains("a.bin"));
  EXPECT_EQ(loaded.Files.at("a.bin").Hash, entries[0].Hash);
  EXPECT_EQ(loaded.Files.at("a.bin").Size, st->size);
  EXPECT_EQ(loaded.Files.at("a.bin").Modified, st->modified_ns);
  EXPECT_TRUE(loaded.Files.contains("c.bin"));
  EXPECT_FALSE(loaded.Files.contains("b.bin")) << "an empty slot records nothing";

  // A slot is collected once: a later record of the entry replaces it.
  cache.record(0, FileStat{.size = 5});
  cache.collect();
  EXPECT_EQ(cache.Files.at("a.bin").Size, 5);
  EXPECT_EQ(cache.Files.size(), 2u);
}

// What the hash of a listed file finds when the file changed since the first
// look: gone or different needs an update, a folder in its place is the
// program's own message (it was the system's "access denied").
TEST(VerifyLocal, WhatTheHashFindsAfterTheFirstLook) {
  test::TempDir dir;
  test::WriteFile(dir / "same.bin", "abc");
  test::WriteFile(dir / "longer.bin", "abcd");
  std::filesystem::create_directories(dir / "folder.bin" / "inside");
  struct Case {
    const char* name;
    // An empty optional means the case expects an error with the given message instead of a
    // result.
    std::optional<bool> upToDate;  // or the error
    std::string error;
  } cases[] = {
      {"same.bin", true, ""},
      {"nothing.bin", false, ""},
      {"longer.bin", false, ""},
      {"folder.bin", std::nullopt, "ожидался файл: " + PathText(dir / "folder.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is checked against the content "abc". longer.bin fails on its size, and
    // nothing.bin is simply absent.
    auto r = VerifyLocal(CancelToken(), dir / c.name, entryFor(c.name, "abc"));
    if (c.upToDate) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.upToDate);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(VerifyLocal, FileThatDoesNotExistNeedsAnUpdateWithoutError) {
  test::TempDir dir;
  // A missing file is an ordinary "needs an update" result, not an error.
  auto r = VerifyLocal(CancelToken(), dir / "nothing", entryFor("nothing", "x"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  CancelToken cancelled;
  cancelled.Cancel();
  // The file exists and matches, so only the cancelled token can make the call fail.
  test::WriteFile(dir / "x", "x");
  auto stopped = VerifyLocal(cancelled, dir / "x", entryFor("x", "x"));
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(Errc::kCanceled));
}

}  // namespace
}  // namespace kestrune
