// The update run against real loopback servers, with injected faults.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/base/utf.h"
#include "core/platform/atomic_file.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/settings/config_reader.h"
#include "core/update/archives.h"
#include "core/update/download.h"
#include "core/update/dropped_files.h"
#include "core/update/operation.h"
#include "core/update/update_run.h"
#include "tests/engine/engine_fixture.h"

namespace kestrune {
namespace {

using test::ClientFile;
using test::FixtureFile;
using test::Served;

// Deterministic content from a linear congruential generator: equal n and seed always give equal
// bytes, which lets a test rebuild a file to compare against; each byte is bits 16 to 23 of the
// state. Seeds are multiplied by 2654435761 first, so neighbouring seeds start far apart.
std::string bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Fault rules with every "%s" replaced by an archive's path on the server.
std::string rulesFor(std::string rules, const std::string& path) {
  // The next search starts after the inserted path, so a path that itself contains "%s" is not
  // expanded again; a rule list with two "%s", as in the two-rule cases, gets both replaced.
  for (auto at = rules.find("%s"); at != std::string::npos;
       at = rules.find("%s", at + path.size())) {
    rules.replace(at, 2, path);
  }
  return rules;
}

// Covers a large binary, a non-ASCII name, an empty file and entries with differing flags; the
// repair test shows that Option.ini, with these flags, keeps the player's content.
std::vector<FixtureFile> samplePatch() {
  return {
      {"system/L2.exe", bytes(300000, 1), true, 1},
      {"system/Option.ini", "[Option]\r\nLanguage=ru\r\n", false, 1},
      {"textures/Земля.utx", bytes(70000, 2), true, 0},
      {"maps/empty.dat", "", true, 1},
      {"readme.txt", "hello", true, 9},
  };
}

// Final status, logs and progress of a run, plus what a polling window would have observed while
// it went on.
struct RunResult {
  Status status;
  std::vector<std::string> logs;
  Progress progress;
  // The most the byte counter ever stood above its total while the run went
  // on (0 when it never did), as a window polling the snapshot would see.
  std::int64_t bytesOverTotal = 0;
};

// Starts Update through Operation and waits for it while a watcher thread polls the reporter
// roughly every millisecond, as a window would. full selects the check that ignores the cache.
RunResult run(const Settings& s, bool full = false, CancelToken token = CancelToken()) {
  Reporter r;
  Operation<void> op(r);
  RunResult out;
  if (auto started = op.Start(
          ProgressStage::kPreparing,
          [&](const CancelToken& t, Reporter& rep) { return Update(t, s, full, rep); }, &token);
      !started) {
    // When Start fails, no watcher is started and the result holds only that status, with empty
    // logs.
    out.status = started;
    return out;
  }
  // Atomic because this thread writes it and the watcher reads it.
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      auto p = r.SnapshotWithDetails(false).progress;
      // The difference is usually negative or zero; the maximum starts at 0, so only a real
      // overshoot is recorded.
      out.bytesOverTotal = std::max(out.bytesOverTotal, p.Bytes - p.TotalBytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Wait first, then stop and join the watcher: out.bytesOverTotal is written only by the watcher,
  // and this thread reads it only after the join.
  out.status = op.Wait();
  done = true;
  watcher.join();
  // Final snapshot with details, taken after the run ended, so logs and progress are complete.
  auto snap = r.SnapshotWithDetails(true);
  out.logs = snap.logs;
  out.progress = snap.progress;
  return out;
}

bool logged(const RunResult& r, std::string_view text) {
  return std::any_of(r.logs.begin(), r.logs.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Each listed file must match the entry in size, XXH64 and SHA-256, so a file that is truncated or
// swapped fails at least one of them.
void expectInstalled(const std::filesystem::path& player, const std::vector<Entry>& entries) {
  for (const auto& e : entries) {
    std::string content = test::ReadFile(ClientFile(player, e.Path));
    EXPECT_EQ(static_cast<std::int64_t>(content.size()), e.Size) << e.Path;
    EXPECT_EQ(XXH64Hex(content), e.Hash) << e.Path;
    EXPECT_EQ(SHA256Hex(content), e.SHA256) << e.Path;
  }
}

TEST(Update, EmptyFolderToPatchThenEverythingUpToDateWithoutReading) {
  Served server;
  // Publish returns the entries of the list it wrote; these are the values the installed files are
  // checked against.
  auto entries = server.Publish(samplePatch());
  ASSERT_TRUE(entries) << entries.error().message();
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());

  RunResult first = run(s);
  ASSERT_TRUE(first.status) << first.status.error().message();
  expectInstalled(player.path(), *entries);
  // From an empty folder, all five entries count as needing an update.
  EXPECT_TRUE(logged(first, "Требуется обновить: 5 файлов"));
  EXPECT_TRUE(logged(first, "Обновлён: textures/Земля.utx"));
  EXPECT_EQ(first.progress.Changed, 5);
  EXPECT_EQ(first.progress.Outcome, OperationOutcome::kDone);
  // test::Leftovers must find nothing, so no temporary file remains beside the installed ones.
  EXPECT_TRUE(test::Leftovers(player.path()).empty());

  // The second run must decide from the check cache alone: with every
  // force-1 file held open without sharing by another process, reading one
  // would fail.
  std::vector<std::string> held;
  // Only entries with Force set are held open; these are the files a read would have to touch.
  for (const auto& e : *entries) {
    if (e.Force)
      held.push_back(PathText(ClientFile(player.path(), e.Path)));
  }
  // The helper opens every path given after "hold-open"; its arguments are built by a lambda that
  // is called right away.
  test::Background holder("kestrune-test-helper.exe", [&] {
    std::vector<std::string> args{"hold-open"};
    args.insert(args.end(), held.begin(), held.end());
    return args;
  }());
  // Waiting for "open" ensures the files are held before the second run starts.
  ASSERT_TRUE(holder.WaitForOutput("open"));
  RunResult second = run(s);
  ASSERT_TRUE(second.status) << second.status.error().message();
  EXPECT_TRUE(logged(second, "Все файлы актуальны."));
  // The last log line ends the operation, so nothing after "Все файлы актуальны." failed.
  EXPECT_TRUE(second.logs.back().ends_with("Операция завершена"));
  // The holder is stopped before the full check, which has to read every file.
  holder.Kill();

  // A full check does read: it ignores the cache and hashes every file.
  RunResult full = run(s, true);
  ASSERT_TRUE(full.status) << full.status.error().message();
  EXPECT_TRUE(logged(full, "Все файлы актуальны."));
}

// An installed file carries the time the list gives it, so that the next
// quick check and the player's tools see the server's file.
TEST(Update, InstalledFilesCarryTheListedModificationTime) {
  Served server;
  auto entries = server.Publish({{"a.dat", bytes(5000, 21), true, 1}, {"b.dat", "b", false, 0}});
  ASSERT_TRUE(entries);
  // 1700000000 s plus 123456700 ns; the last two digits are zero because Windows file times count
  // 100 ns ticks, so this value survives a round trip exactly.
  const std::int64_t when = 1700000000LL * 1000000000LL + 123456700LL;
  for (auto& e : *entries)
    e.Modified = Timestamp::FromUnixNanos(when);
  // Only the list is rewritten with the new times; the archives stay as published.
  server.WriteList(FormatManifest(*entries));
  test::TempDir player;
  RunResult r = run(server.PlayerSettings(player.path()));
  ASSERT_TRUE(r.status) << r.status.error().message();
  for (const auto& e : *entries) {
    auto st = StatFollow(ClientFile(player.path(), e.Path));
    ASSERT_TRUE(st) << e.Path;
    // The time must match to the nanosecond, not just the second.
    EXPECT_EQ(st->modified_ns, when) << e.Path;
  }
}

TEST(Update, RepairsChangedFilesAndKeepsOptionalOnes) {
  Served server;
  auto entries = server.Publish(samplePatch());
  ASSERT_TRUE(entries);
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  // readme.txt is optional, so an existing copy is kept even though its content differs.
  s.Packer.OptionalFiles = {"readme.txt"};
  test::WriteFile(ClientFile(player.path(), "system/Option.ini"), "player's own options");
  test::WriteFile(ClientFile(player.path(), "readme.txt"), "player's notes");
  // Same size, other content: must be found by its hash.
  std::string l2 = bytes(300000, 1);
  // Flipping the lowest bit of byte 1000 keeps the size at 300000, so only a hash can tell the
  // file differs.
  l2[1000] ^= 1;
  test::WriteFile(ClientFile(player.path(), "system/L2.exe"), l2);

  RunResult r = run(s);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(test::ReadFile(ClientFile(player.path(), "system/Option.ini")), "player's own options");
  EXPECT_EQ(test::ReadFile(ClientFile(player.path(), "readme.txt")), "player's notes");
  EXPECT_EQ(test::ReadFile(ClientFile(player.path(), "system/L2.exe")), bytes(300000, 1));
  EXPECT_TRUE(logged(r, "Требуется обновить: 3 файла"));  // L2.exe, Земля.utx, empty.dat
}

// One injected fault scenario for RecoversFromServerFaults.
struct FaultCase {
  const char* name;
  const char* rules;  // %s stands for the archive's URL path
  bool rangeResumed;  // a later request must ask for the rest with Range
};

TEST(Update, RecoversFromServerFaults) {
  // "requests": [1] limits a rule to the first request for the path; drop cuts the body after the
  // given byte count, ignore-range answers a Range request with the whole file, and bad-range
  // sends a Content-Range that does not match.
  const FaultCase cases[] = {
      {"drop mid-body", R"([{"path": "%s", "mode": "drop", "bytes": 100000, "requests": [1]}])",
       true},
      {"ignore Range", R"([{"path": "%s", "mode": "drop", "bytes": 100000, "requests": [1]},
                          {"path": "%s", "mode": "ignore-range", "requests": [2]}])",
       false},
      {"503 once", R"([{"path": "%s", "mode": "status", "code": 503, "requests": [1]}])", false},
      {"wrong body", R"([{"path": "%s", "mode": "corrupt", "requests": [1]}])", false},
      {"wrong Content-Range", R"([{"path": "%s", "mode": "drop", "bytes": 50000, "requests": [1]},
                                 {"path": "%s", "mode": "bad-range", "requests": [2]}])",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case, so request logs and faults do not carry over between cases.
    Served server;
    auto entries = server.Publish({{"system/L2.exe", bytes(400000, 3), true, 0}});
    ASSERT_TRUE(entries);
    // The archive's URL path; it fills the rules and prefixes that archive's lines in the request
    // log.
    std::string path = server.ArchivePath("system/L2.exe");
    server.Faults(rulesFor(c.rules, path));
    test::TempDir player;
    Settings s = server.PlayerSettings(player.path());
    RunResult r = run(s);
    ASSERT_TRUE(r.status) << r.status.error().message();
    expectInstalled(player.path(), *entries);
    // Each case, whatever the fault, must cost exactly one retry.
    EXPECT_TRUE(logged(r, "Повтор 1: system/L2.exe"));
    auto requests = server.Requests();
    // A request line "path bytes=N-" counts as a resume only when N is not 0; "bytes=0-" would
    // fetch everything again.
    bool resumed = std::any_of(requests.begin(), requests.end(), [&](const std::string& l) {
      return l.starts_with(path + " bytes=") && !l.ends_with("bytes=0-");
    });
    // Cases without rangeResumed assert nothing about it: 503 and a corrupt body leave nothing to
    // resume, and with ignore-range the server answers a Range request with the whole file.
    if (c.rangeResumed) {
      EXPECT_TRUE(resumed) << "a retry must resume with Range";
    }
    EXPECT_TRUE(test::Leftovers(player.path()).empty());
  }
}

TEST(Update, StalledServerTimesOutAndTheRetryResumes) {
  Served server;
  auto entries = server.Publish({{"big.pak", bytes(500000, 4), true, 0}});
  ASSERT_TRUE(entries);
  std::string path = server.ArchivePath("big.pak");
  // The server sends 200000 bytes and then goes silent for 30 s, far longer than the 5 s timeout
  // set below.
  server.Faults(R"([{"path": ")" + path +
                R"(", "mode": "stall", "bytes": 200000, "seconds": 30, "requests": [1]}])");
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  s.Update.TimeoutSeconds = 5;
  RunResult r = run(s);
  ASSERT_TRUE(r.status) << r.status.error().message();
  expectInstalled(player.path(), *entries);
  auto requests = server.Requests();
  // The retry asks for exactly the rest after the 200000 bytes that arrived before the stall.
  EXPECT_NE(std::find(requests.begin(), requests.end(), path + " bytes=200000-"), requests.end());
}

TEST(Update, TwoMirrorsOneFailing) {
  Served server;
  auto entries = server.Publish({{"a.dat", bytes(1000, 5), true, 1}});
  ASSERT_TRUE(entries);
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  // The first archive mirror has no files under that path, so the single attempt there fails and
  // the file comes from the second.
  s.Update.Retries = 0;  // still one attempt per mirror
  s.Update.ArchiveURLs = {server.base() + "/missing-mirror", server.base() + "/patch/client"};
  RunResult r = run(s);
  ASSERT_TRUE(r.status) << r.status.error().message();
  expectInstalled(player.path(), *entries);
  // Exactly one log line mentions a retry: the move from the failing mirror to the working one.
  EXPECT_EQ(std::count_if(r.logs.begin(), r.logs.end(),
                          [](auto& l) { return l.find("Повтор") != std::string::npos; }),
            1);
}

TEST(Update, PersistentFailureNamesTheFileAndLeavesNothingHalfWritten) {
  Served server;
  auto entries = server.Publish({{"system/L2.exe", bytes(20000, 6), true, 1}});
  ASSERT_TRUE(entries);
  // Without a requests limit, the 503 rule answers every request for the archive.
  server.Faults(R"([{"path": ")" + server.ArchivePath("system/L2.exe") +
                R"(", "mode": "status", "code": 503}])");
  test::TempDir player;
  test::WriteFile(ClientFile(player.path(), "system/L2.exe"), "old game");
  Settings s = server.PlayerSettings(player.path());
  // One retry gives two attempts, and both get the 503.
  s.Update.Retries = 1;
  RunResult r = run(s);
  ASSERT_FALSE(r.status);
  // The message is exactly the file's path, the stage and the HTTP status.
  EXPECT_EQ(r.status.error().message(), "system/L2.exe: архив: HTTP 503");
  EXPECT_EQ(r.progress.Stage, ProgressStage::kStopped);
  // The failed run leaves the old file as it was.
  EXPECT_EQ(test::ReadFile(ClientFile(player.path(), "system/L2.exe")), "old game");
  EXPECT_TRUE(test::Leftovers(player.path()).empty());
}

TEST(Update, FileHeldOpenByTheGameFailsEveryAttempt) {
  Served server;
  auto entries = server.Publish({{"system/L2.exe", bytes(5000, 7), true, 1}});
  ASSERT_TRUE(entries);
  test::TempDir player;
  auto target = ClientFile(player.path(), "system/L2.exe");
  test::WriteFile(target, "running game");
  test::Background game("kestrune-test-helper.exe", {"hold-open", PathText(target)});
  ASSERT_TRUE(game.WaitForOutput("open"));
  Settings s = server.PlayerSettings(player.path());
  s.Update.Retries = 1;
  RunResult r = run(s);
  ASSERT_FALSE(r.status);
  const std::string& m = r.status.error().message();
  // rfind at position 0 returning 0 means the message starts with the file's path.
  EXPECT_EQ(m.rfind("system/L2.exe: ", 0), 0u) << m;
  EXPECT_NE(m.find("не удалось заменить файл; закройте игру"), std::string::npos) << m;
  game.Kill();
  // Checked after the helper is killed, so the content is read without the lock in the way.
  EXPECT_EQ(test::ReadFile(target), "running game");
  EXPECT_TRUE(test::Leftovers(player.path()).empty());
}

TEST(Update, HostileListsAreRefusedBeforeAnyFileIsWritten) {
  // Header of the list's CSV columns; each case adds rows of its own.
  const char* header =
      "relativePath,hash,size,archiveSize,lastUpdateFile,force,sha256,archive,archiveHash,"
      "compression\n";
  // Completes a row after the path: hash 0123456789abcdef, size 1, archive size 1, force 1, the
  // other columns empty.
  const std::string row = ",0123456789abcdef,1,1,,1,,,,\n";
  struct Case {
    const char* name;
    std::string list;
    const char* want;
  } cases[] = {
      {"protected", std::string(header) + "data/link.csv" + row,
       "список пытается заменить служебный файл: data/link.csv"},
      {"preferences", std::string(header) + "a.txt" + row + "x/Preferences.cfg" + row,
       "список пытается заменить служебный файл: x/Preferences.cfg"},
      {"dot dot", std::string(header) + "../evil.dll" + row, "не удалось получить link.csv: "},
      {"reserved", std::string(header) + "con.txt" + row, "не удалось получить link.csv: "},
      {"file/folder", std::string(header) + "a" + row + "a/b" + row,
       "не удалось получить link.csv: конфликт файла и папки: a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served server;
    // Publishing a.txt creates a working server; its list is then overwritten by the case's list.
    ASSERT_TRUE(server.Publish({{"a.txt", "x", true, 1}}));
    server.WriteList(c.list);
    test::TempDir player;
    RunResult r = run(server.PlayerSettings(player.path()));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message().rfind(c.want, 0), 0u) << r.status.error().message();
    // The client folder is player/game, so its absence shows that nothing was written before the
    // list was refused.
    EXPECT_FALSE(std::filesystem::exists(player.path() / L"game"))
        << "nothing may be created before the list is accepted";
  }
}

TEST(Update, CachedArchiveIsInstalledWithoutTheNetwork) {
  Served server;
  auto entries = server.Publish({{"a.dat", bytes(3000, 8), true, 1}});
  ASSERT_TRUE(entries);
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  // KeepArchives keeps the downloaded archive in the cache for later runs.
  s.Update.KeepArchives = true;
  ASSERT_TRUE(run(s).status);
  // Deleting the installed file makes the second run need it again.
  std::filesystem::remove(ClientFile(player.path(), "a.dat"));
  auto before = server.Requests().size();
  RunResult r = run(s);
  ASSERT_TRUE(r.status) << r.status.error().message();
  expectInstalled(player.path(), *entries);
  auto requests = server.Requests();
  // The archive comes from the cache, so the second run adds exactly one request, for the list.
  ASSERT_EQ(requests.size(), before + 1) << "only link.csv may be fetched";
  EXPECT_NE(requests.back().find("link.csv"), std::string::npos);
}

TEST(Update, HostileArchivesAreRefusedAndDeletedBeforeTheNextAttempt) {
  struct Case {
    const char* name;
    std::vector<test::ZipMember> members;
    const char* want;
  } cases[] = {
      {"two files", {{"data", "x"}, {"more", "y"}}, "a.dat: ожидается ровно один файл в ZIP"},
      {"link", {{"data", "x", true}}, "a.dat: ZIP содержит ссылку"},
      {"unsafe name", {{"../data", "x"}}, "a.dat: небезопасный путь \"../data\""},
  };
  // Kept archives go through the cache folder; otherwise these small ones
  // are held in memory.
  for (bool keep : {true, false})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keep ? ", kept" : ", in memory"));
      Served server;
      auto entries = server.Publish({{"a.dat", "x", true, 1}});
      ASSERT_TRUE(entries);
      // Replace the archive and list it without an archive hash, so that the
      // download itself succeeds and the installation must refuse it.
      auto zip = server.dir() / L"patch" / L"client" / L"a.dat.zip";
      ASSERT_TRUE(test::WriteZip(zip, c.members));
      Entry e = entries->front();
      // With the archive hash cleared and the size set to that of the new zip, the download passes
      // its checks and the refusal must come from unpacking.
      e.ArchiveHash.clear();
      e.ArchiveSize = static_cast<std::int64_t>(std::filesystem::file_size(zip));
      std::vector<Entry> list{e};
      ASSERT_TRUE(SaveManifest(server.dir() / L"patch" / L"link.csv", list));
      test::TempDir player;
      Settings s = server.PlayerSettings(player.path());
      // Two attempts, so the test can see that the second attempt fetches the archive again
      // instead of reusing the refused one.
      s.Update.Retries = 1;
      s.Update.KeepArchives = keep;
      RunResult r = run(s);
      ASSERT_FALSE(r.status);
      EXPECT_EQ(r.status.error().message(), c.want);
      auto path = server.ArchivePath("a.dat");
      auto requests = server.Requests();
      // Exactly two requests for the archive, in both modes: the refused archive is not reused,
      // not even from the cache folder.
      EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                              [&](auto& l) { return l.starts_with(path); }),
                2)
          << "the refused archive must be fetched afresh";
      EXPECT_FALSE(std::filesystem::exists(player.path() / L"game" / L"a.dat"));
    }
}

TEST(Update, ClientFolderEqualToCacheFolderFailsFirst) {
  Served server;
  ASSERT_TRUE(server.Publish({{"a.dat", "x", true, 1}}));
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  // "game" is the folder the client files go to, so the cache and the client would coincide.
  s.Update.CacheDirectory = "game";
  RunResult r = run(s);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "папка кэша не может совпадать с клиентом");
  // The check fails before the client folder is created.
  EXPECT_FALSE(std::filesystem::exists(player.path() / L"game"));
}

TEST(Update, CancelDuringThePauseEndsAtOnce) {
  Served server;
  ASSERT_TRUE(server.Publish({{"a.dat", "x", true, 1}}));
  server.Faults(R"([{"path": ")" + server.ArchivePath("a.dat") +
                R"(", "mode": "status", "code": 503}])");
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  s.Update.Retries = 10;  // pauses add up to 16.5 s
  CancelToken token;
  std::thread stopper([&] {
    // Cancelling after 1.5 s falls inside the retry pauses, since every request gets a 503.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    token.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  RunResult r = run(s, false, token);
  stopper.join();
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().Is(Errc::kCanceled)) << r.status.error().message();
  // The run must end well before the pauses would have run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST(Update, PlainServingFromNginx) {
  // The same patch served by the alternative server kind the fixture offers.
  Served server("nginx");
  auto entries = server.Publish(samplePatch());
  ASSERT_TRUE(entries);
  test::TempDir player;
  RunResult r = run(server.PlayerSettings(player.path()));
  ASSERT_TRUE(r.status) << r.status.error().message();
  expectInstalled(player.path(), *entries);
}

TEST(Update, SecondRunOnTheSameFolderIsRefused) {
  Served server;
  ASSERT_TRUE(server.Publish({{"a.dat", "x", true, 1}}));
  test::TempDir player;
  std::filesystem::create_directories(player.path() / L"game");
  // A helper process holds this lock file in the client folder, as another running update would.
  auto lockPath = player.path() / L"game" / L".launcher-update.lock";
  test::Background other("kestrune-test-helper.exe", {"hold-lock", PathText(lockPath)});
  ASSERT_TRUE(other.WaitForOutput("locked"));
  RunResult r = run(server.PlayerSettings(player.path()));
  ASSERT_FALSE(r.status);
  // The message names the lock file the run could not take.
  EXPECT_EQ(r.status.error().message(), "папка занята другой операцией: " + PathText(lockPath));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Whatever the servers do, the byte counter ends at its total and a polling
// window never sees it above the total: retries, restarts and resumed or
// cached archives are counted once.
TEST(Update, ByteProgressEndsAtTheTotalAndNeverPassesIt) {
  struct Case {
    const char* name;
    const char* rules;  // %s: the big archive's path
    // What the player's cache holds before the run: nothing, the first half of the archive as a
    // .part file, or the whole archive.
    enum { kNothing, kHalfPartial, kCachedArchive } before;
  };
  const Case cases[] = {
      {"clean", "[]", Case::kNothing},
      {"drop then resume", R"([{"path": "%s", "mode": "drop", "bytes": 150000, "requests": [1]}])",
       Case::kNothing},
      {"200 to a Range request",
       R"([{"path": "%s", "mode": "drop", "bytes": 150000, "requests": [1]},
                                     {"path": "%s", "mode": "ignore-range", "requests": [2]}])",
       Case::kNothing},
      {"hash mismatch", R"([{"path": "%s", "mode": "corrupt", "requests": [1]}])", Case::kNothing},
      {"partial from an earlier run", "[]", Case::kHalfPartial},
      {"partial, then the server restarts it",
       R"([{"path": "%s", "mode": "ignore-range", "requests": [1]}])", Case::kHalfPartial},
      {"cached archive", "[]", Case::kCachedArchive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served server;
    auto entries = server.Publish(
        {{"big.pak", bytes(600000, 11), true, 0}, {"small.dat", bytes(5000, 12), true, 1}});
    ASSERT_TRUE(entries);
    server.Faults(rulesFor(c.rules, server.ArchivePath("big.pak")));
    test::TempDir player;
    Settings s = server.PlayerSettings(player.path());
    // Publish does not fix the order of entries, so the big one is picked by its path.
    const Entry& big = (*entries)[0].Path == "big.pak" ? (*entries)[0] : (*entries)[1];
    std::string archive = test::ReadFile(server.dir() / L"patch" / L"client" / L"big.pak.zip");
    // The path the run uses for this archive in the cache; a .part beside it is taken as an
    // unfinished download.
    auto cached = player.path() / L"cache" / PathFromText(archiveCacheName(big));
    std::filesystem::create_directories(cached.parent_path());
    if (c.before == Case::kHalfPartial) {
      test::WriteFile(std::filesystem::path(cached.native() + L".part"),
                      archive.substr(0, archive.size() / 2));
    } else if (c.before == Case::kCachedArchive) {
      test::WriteFile(cached, archive);
    }
    RunResult r = run(s);
    ASSERT_TRUE(r.status) << r.status.error().message();
    expectInstalled(player.path(), *entries);
    // The total covers both archives whole, even when part or all of one is already on disk; those
    // bytes count toward Bytes too, so Bytes can end equal to the total.
    EXPECT_EQ(r.progress.TotalBytes, (*entries)[0].ArchiveSize + (*entries)[1].ArchiveSize);
    EXPECT_EQ(r.progress.Bytes, r.progress.TotalBytes);
    // No snapshot during the run ever showed more bytes than the total, whatever retries or
    // restarts happened.
    EXPECT_EQ(r.bytesOverTotal, 0);
  }
}

// Without kept archives a small archive goes from the network to the game
// folder in memory; what an earlier run left in the cache is still used.
TEST(Update, SmallArchivesWithoutKeptArchivesGoThroughMemory) {
  struct Case {
    const char* name;
    const char* rules;  // %s: the archive's path
    enum { kNothing, kHalfPartial, kCachedArchive } before;
  };
  const Case cases[] = {
      {"clean", "[]", Case::kNothing},
      {"drop mid-body", R"([{"path": "%s", "mode": "drop", "bytes": 30000, "requests": [1]}])",
       Case::kNothing},
      {"wrong body", R"([{"path": "%s", "mode": "corrupt", "requests": [1]}])", Case::kNothing},
      {"partial from an earlier run", "[]", Case::kHalfPartial},
      {"complete archive from an earlier run", "[]", Case::kCachedArchive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served server;
    // 120000 bytes must make an archive no larger than kSmallArchive, or the test would miss the
    // in-memory path; the assertion below guards this.
    auto entries = server.Publish({{"a.dat", bytes(120000, 21), true, 0}});
    ASSERT_TRUE(entries);
    ASSERT_LE(entries->front().ArchiveSize, kSmallArchive);
    std::string path = server.ArchivePath("a.dat");
    server.Faults(rulesFor(c.rules, path));
    test::TempDir player;
    Settings s = server.PlayerSettings(player.path());
    s.Update.KeepArchives = false;
    std::string archive = test::ReadFile(server.dir() / L"patch" / L"client" / L"a.dat.zip");
    auto cache = player.path() / L"cache";
    auto cached = cache / PathFromText(archiveCacheName(entries->front()));
    std::filesystem::create_directories(cache);
    // The half the partial file holds, and the offset a resume must ask for.
    std::size_t half = archive.size() / 2;
    if (c.before == Case::kHalfPartial) {
      test::WriteFile(std::filesystem::path(cached.native() + L".part"), archive.substr(0, half));
    } else if (c.before == Case::kCachedArchive) {
      test::WriteFile(cached, archive);
    }
    RunResult r = run(s);
    ASSERT_TRUE(r.status) << r.status.error().message();
    expectInstalled(player.path(), *entries);
    EXPECT_EQ(r.progress.Bytes, r.progress.TotalBytes);
    EXPECT_EQ(r.bytesOverTotal, 0);
    // Only the check cache may remain: a partial or complete archive found at the start is removed
    // as well.
    for (const auto& f : std::filesystem::directory_iterator(cache)) {
      EXPECT_EQ(f.path().filename(), PathFromText(kCheckCacheName)) << "no archive stays";
    }
    EXPECT_TRUE(test::Leftovers(player.path()).empty());

    auto requests = server.Requests();
    // fetched counts every request for the archive, ranged only those with a Range header.
    auto fetched = std::count_if(requests.begin(), requests.end(),
                                 [&](const std::string& l) { return l.starts_with(path + " "); });
    auto ranged = std::count_if(requests.begin(), requests.end(), [&](const std::string& l) {
      return l.starts_with(path + " bytes=");
    });
    switch (c.before) {
      case Case::kNothing:
        // A retry fetches the archive whole again: nothing of it was kept.
        EXPECT_EQ(ranged, 0);
        // A clean run fetches once; a fault on the first request adds one whole second fetch.
        EXPECT_EQ(fetched, c.rules == std::string("[]") ? 1 : 2);
        break;
      case Case::kHalfPartial:
        // The leftover partial file is used, and the run asks for exactly the bytes after its
        // half.
        EXPECT_NE(std::find(requests.begin(), requests.end(),
                            path + " bytes=" + std::to_string(half) + "-"),
                  requests.end());
        break;
      case Case::kCachedArchive:
        // A complete cached archive is installed without any request for it.
        EXPECT_EQ(fetched, 0);
        break;
    }
  }
}

TEST(Update, CancelDuringADownloadStopsAtOnceAndKeepsWhatArrived) {
  Served server;
  auto entries = server.Publish({{"big.pak", bytes(500000, 13), true, 0}});
  ASSERT_TRUE(entries);
  std::string path = server.ArchivePath("big.pak");
  // The server sends 200000 bytes and then stalls for 60 s.
  server.Faults(R"([{"path": ")" + path +
                R"(", "mode": "stall", "bytes": 200000, "seconds": 60, "requests": [1]}])");
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  CancelToken token;
  std::thread stopper([&] {
    // Stop once the first bytes are in, while the server stalls.
    auto part = player.path() / L"cache" / PathFromText(archiveCacheName((*entries)[0]) + ".part");
    // Polls up to 1000 times 10 ms, about 10 s, for the partial file to reach 200000 bytes, then
    // cancels in any case; file_size sets ec while the file does not yet exist.
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      if (std::filesystem::file_size(part, ec) >= 200000 && !ec)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    token.Cancel();
  });
  auto started = std::chrono::steady_clock::now();
  RunResult r = run(s, false, token);
  stopper.join();
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().Is(Errc::kCanceled)) << r.status.error().message();
  EXPECT_EQ(r.progress.Outcome, OperationOutcome::kCancelled);
  // The run stops long before the 60 s stall would end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The big file is not installed, but its partial archive stays in the cache.
  EXPECT_FALSE(std::filesystem::exists(ClientFile(player.path(), "big.pak")));

  // The next run resumes from what arrived.
  server.Faults("[]");
  RunResult again = run(s);
  ASSERT_TRUE(again.status) << again.status.error().message();
  expectInstalled(player.path(), *entries);
  auto requests = server.Requests();
  // The next run asks only for the bytes after the 200000 that arrived before the cancel.
  EXPECT_NE(std::find(requests.begin(), requests.end(), path + " bytes=200000-"), requests.end());
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// One speed limit for the whole run: four archives on four connections
// together take at least their size over the limit (a lower bound, which a
// limit per connection would miss by four times), and every file arrives.
TEST(Update, SpeedLimitIsSharedByAllConnectionsOfTheRun) {
  Served server("nginx");
  std::vector<FixtureFile> files;
  for (unsigned i = 0; i < 4; ++i)
    files.push_back({"data/part" + std::to_string(i) + ".bin", bytes(512 << 10, 40 + i), true, 1});
  auto entries = server.Publish(files);
  ASSERT_TRUE(entries);
  std::int64_t total = 0;
  for (const auto& e : *entries)
    total += e.ArchiveSize;
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  s.Update.Threads = 4;
  // 1 << 20 = 1048576 bytes per second for the whole run.
  s.Update.LimitRate = 1 << 20;
  const auto start = std::chrono::steady_clock::now();
  RunResult r = run(s);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(r.status) << r.status.error().message();
  expectInstalled(player.path(), *entries);
  // The bucket may send a burst without waiting, so that much is taken off the total: about 2 MiB
  // of archives at 1 MiB/s must take close to 2 s, while a limit per connection would allow about
  // a quarter of that.
  const double least = static_cast<double>(total - TokenBucket::BurstFor(s.Update.LimitRate)) /
                       static_cast<double>(s.Update.LimitRate);
  EXPECT_GE(took, least) << total << " bytes at 1 MiB/s";
  // Every archive byte is counted once, no more.
  EXPECT_EQ(r.progress.Bytes, total);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The preview says what the update will fetch (less what the cache holds
// in part) and needs, and changes nothing: no client folder, no cache, no
// lock. The update then announces the same figure before its first byte.
TEST(Update, PreviewTellsTheDownloadAndChangesNothing) {
  Served server("nginx");
  auto entries = server.Publish(samplePatch());
  ASSERT_TRUE(entries);
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  // Sums of archive sizes (what must be downloaded) and of file sizes (what the client folder
  // needs) over the whole patch.
  std::int64_t archives = 0, sizes = 0;
  for (const auto& e : *entries) {
    archives += e.ArchiveSize;
    sizes += e.Size;
  }
  // Each preview gets its own reporter and runs the quick check, like the update that follows.
  auto preview = [&] {
    Reporter r;
    return PreviewUpdate(CancelToken(), s, false, r);
  };
  auto first = preview();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->plan.files, static_cast<std::int64_t>(entries->size()));
  EXPECT_EQ(first->plan.downloadBytes, archives);
  EXPECT_EQ(first->plan.clientPeak, sizes);
  ASSERT_EQ(first->drives.size(), 1u);
  // Client and cache are both under the temp folder, so one drive must hold the sum of both peaks.
  EXPECT_EQ(first->drives[0].bytes, first->plan.clientPeak + first->plan.cachePeak);
  // The preview created nothing, not even the cache or the lock.
  EXPECT_TRUE(std::filesystem::is_empty(player.path())) << "the preview created something";

  // Half an archive from an earlier run is not fetched again.
  const Entry& big = (*entries)[0].Path == "system/L2.exe" ? (*entries)[0] : (*entries)[1];
  ASSERT_EQ(big.Path, "system/L2.exe");
  std::string archive =
      test::ReadFile(server.dir() / L"patch" / L"client" / L"system" / L"L2.exe.zip");
  auto part = player.path() / L"cache" / PathFromText(archiveCacheName(big) + ".part");
  std::filesystem::create_directories(part.parent_path());
  // 1000 bytes of the real archive, taken as a partial download left by an earlier run.
  test::WriteFile(part, archive.substr(0, 1000));
  auto second = preview();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->plan.downloadBytes, archives - 1000);
  // The test created the cache folder itself; the preview still must not create the client folder.
  EXPECT_FALSE(std::filesystem::exists(player.path() / L"game"));

  RunResult r = run(s);
  ASSERT_TRUE(r.status) << r.status.error().message();
  // The update announces the same figure as the preview, with the 1000 bytes already present left
  // out.
  EXPECT_EQ(r.progress.ToDownload, archives - 1000);
  EXPECT_TRUE(logged(r, "Будет загружено: ")) << "the log says it before the downloads";
  expectInstalled(player.path(), *entries);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// A player folder inside the link harness's folder, so that the harness can
// make a directory link inside it (Wine cannot make one from this side; a
// Unix symbolic link there shows as a reparse point). On Windows the test
// makes the link itself. Removed without following links.
class linkablePlayer {
 public:
  // The folder is placed under "links" in the folder the KESTRUNE_TEST_SERVERS variable names; a
  // value starting with '/' is a Unix path and is turned into a drive path with "Z:". The random
  // suffix keeps runs apart.
  linkablePlayer() {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(L"KESTRUNE_TEST_SERVERS", buf, 4096);
    // GetEnvironmentVariableW returns the length on success, 0 when the variable is unset and the
    // size it needs when the buffer is too small, so only n < 4096 keeps the value.
    std::wstring state(buf, n < 4096 ? n : 0);
    if (!state.empty() && state[0] == L'/')
      state = L"Z:" + state;
    name_ = "dropped-" + RandomSuffix();
    links_ = std::filesystem::path(state) / L"links";
    links_.make_preferred();
    dir_ = links_ / PathFromText(name_);
    std::filesystem::create_directories(dir_);
  }
  // The tree is removed without following links, so the folder behind the directory link is not
  // emptied through it; the outside file is removed only if LinkTo was called.
  ~linkablePlayer() {
    (void)RemoveTreeNoFollow(dir_);
    std::error_code ec;
    if (!real_.empty())
      std::filesystem::remove(outside(), ec);
  }
  const std::filesystem::path& path() const { return dir_; }

  // Makes `rel` (below this folder) a directory link to a folder outside it
  // and puts a file there; returns that file's name below the link, or ""
  // when no link could be made.
  std::string LinkTo(const std::string& rel) {
    // The target "real" sits beside the player folder, so anything behind the link is outside the
    // client.
    real_ = links_ / L"real";
    std::filesystem::create_directories(real_);
    std::string file = name_ + ".dll";
    test::WriteFile(outside(), "outside the client");
    auto link = dir_ / PathFromText(rel);
    std::filesystem::create_directories(link.parent_path());
    // The link is made directly first; if that fails or no reparse point appears, a "make-<name>"
    // request holding "<name>/<rel>" is left for the harness, and the loop waits up to 100 times
    // 50 ms for the link.
    if (!CreateSymbolicLinkW(
            link.c_str(), real_.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        !isLink(link)) {
      test::WriteFile(links_ / PathFromText("make-" + name_), name_ + "/" + rel);
      for (int i = 0; i < 100 && !isLink(link); ++i)
        Sleep(50);
    }
    // An empty result means no link exists; the caller reports this and checks the rest without
    // it.
    return isLink(link) ? file : std::string();
  }
  // The file behind the link, by its own path.
  std::filesystem::path outside() const { return real_ / PathFromText(name_ + ".dll"); }

 private:
  // Any reparse point counts as a link here.
  static bool isLink(const std::filesystem::path& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  std::string name_;
  std::filesystem::path links_, dir_, real_;
};

// With managed patterns, an update removes what they cover and the list no
// longer names, and nothing else: not a file outside them, nor a protected
// or optional one, nor one reached through a directory link.
TEST(DroppedFiles, AnUpdateRemovesOnlyDroppedFilesInsideManagedPatterns) {
  Served server;
  auto entries = server.Publish({{"system/L2.exe", bytes(20000, 61), true, 1},
                                 {"system/Core.dll", bytes(3000, 62), true, 1},
                                 {"maps/a.dat", "map", true, 1}});
  ASSERT_TRUE(entries) << entries.error().message();
  linkablePlayer player;
  Settings s = server.PlayerSettings(player.path());
  s.Update.ManagedPaths = {"system", "maps/*.dat"};
  s.Packer.OptionalFiles = {"system/*.ini"};
  const struct {
    const char* rel;
    bool removed;
  } cases[] = {
      {"system/Old.dll", true},           // inside a managed folder
      {"system/sub/Older.u", true},       // deeper inside it
      {"maps/b.dat", true},               // selected by a managed glob
      {"maps/notes.txt", false},          // beside the glob's files, not selected
      {"screenshots/shot.bmp", false},    // outside every pattern
      {"system/User.ini", false},         // optional (keep_existing_files)
      {"system/preferences.cfg", false},  // one of the program's own files
      {"system/link.csv", false},         // the same
  };
  // Each file's content is its own path, so every one is distinct and easy to spot.
  for (const auto& c : cases)
    test::WriteFile(ClientFile(player.path(), c.rel), c.rel);
  // The link is made inside the managed "system" folder, so a removal that followed it would
  // delete the file outside.
  const std::string behind = player.LinkTo("game/system/linked");
  if (behind.empty()) {
    // ADD_FAILURE lets the test go on, so the cases without a link are still checked.
    ADD_FAILURE() << "no directory link could be made inside the client folder";
  } else {
    ASSERT_TRUE(std::filesystem::exists(ClientFile(player.path(), "system/linked/" + behind)));
  }

  RunResult r = run(s);
  ASSERT_TRUE(r.status) << r.status.error().message();
  expectInstalled(player.path(), *entries);
  std::int64_t removed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(std::filesystem::exists(ClientFile(player.path(), c.rel)), !c.removed);
    // A removed file is logged with its path; a kept one is never mentioned.
    EXPECT_EQ(logged(r, std::string("Удалён файл, которого нет в патче: ") + c.rel), c.removed);
    removed += c.removed;
  }
  // The progress counter agrees with the number of cases marked as removed.
  EXPECT_EQ(r.progress.Removed, removed);
  EXPECT_TRUE(logged(r, "Удалено файлов, которых нет в патче: " + std::to_string(removed)));
  if (!behind.empty()) {
    // The outside file keeps its content, and the file stays reachable through the link.
    EXPECT_EQ(test::ReadFile(player.outside()), "outside the client");
    EXPECT_TRUE(std::filesystem::exists(ClientFile(player.path(), "system/linked/" + behind)));
    // Not even the file's name appears in the log.
    EXPECT_FALSE(logged(r, behind));
  }

  // Nothing more to remove: the next run removes nothing and says nothing.
  RunResult again = run(s);
  ASSERT_TRUE(again.status) << again.status.error().message();
  // With nothing left to remove, the counter stays at 0 and the summary line is not written.
  EXPECT_EQ(again.progress.Removed, 0);
  EXPECT_FALSE(logged(again, "Удалено файлов"));
}

// Without managed patterns (the default) nothing is removed, and a run that
// fails removes nothing even with them.
TEST(DroppedFiles, NothingIsRemovedByDefaultNorByAFailedRun) {
  Served server;
  auto entries = server.Publish({{"system/L2.exe", bytes(20000, 63), true, 1}});
  ASSERT_TRUE(entries);
  test::TempDir player;
  Settings s = server.PlayerSettings(player.path());
  test::WriteFile(ClientFile(player.path(), "system/Old.dll"), "old");
  RunResult plain = run(s);
  ASSERT_TRUE(plain.status) << plain.status.error().message();
  // Without ManagedPaths, a file the list does not name stays.
  EXPECT_TRUE(std::filesystem::exists(ClientFile(player.path(), "system/Old.dll")));
  EXPECT_EQ(plain.progress.Removed, 0);

  // The list now names a second file whose archive the server refuses.
  auto more = server.Publish(
      {{"system/L2.exe", bytes(20000, 63), true, 1}, {"system/New.dll", bytes(100, 64), true, 1}});
  ASSERT_TRUE(more);
  // Every request for New.dll's archive gets a 503, so the run fails after L2.exe is already up to
  // date.
  server.Faults(R"([{"path": ")" + server.ArchivePath("system/New.dll") +
                R"(", "mode": "status", "code": 503}])");
  s.Update.ManagedPaths = {"system"};
  // With no retries, the first 503 ends the run.
  s.Update.Retries = 0;
  RunResult failed = run(s);
  ASSERT_FALSE(failed.status);
  // Old.dll is inside the managed folder, yet the failed run does not remove it.
  EXPECT_TRUE(std::filesystem::exists(ClientFile(player.path(), "system/Old.dll")));
  EXPECT_EQ(failed.progress.Removed, 0);
}

// Managed patterns stay inside the client folder: the settings check
// refuses "..", absolute paths and drives, in admin.cfg and in sets.cfg.
TEST(DroppedFiles, PatternsThatCouldLeaveTheClientFolderAreRefused) {
  const struct {
    const char* value;
    bool ok;
  } cases[] = {
      {"system", true},
      {"system/**;maps/*.dat", true},
      {"*.dll", true},
      {"..", false},
      {"../x", false},
      {"system/../../x", false},
      {"system\\..\\x", false},
      {"/etc", false},
      {"\\\\server\\share", false},
      {"C:/Games", false},
      {"c:x", false},
      {"system;../up", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each value is checked once in each of the two modes the third argument selects, and both
    // modes must give the same verdict.
    for (bool isPublic : {false, true}) {
      // The smallest text that passes except for managed_paths, so the verdict depends on that
      // value alone.
      std::string text =
          "manifest_url=http://127.0.0.1/link.csv\n"
          "archive_url=http://127.0.0.1/client\n"
          "managed_paths=" +
          std::string(c.value) + "\n";
      auto parsed = parseConfig("C:\\cfg\\sets.cfg", text, isPublic);
      EXPECT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().message());
      if (!parsed) {
        // Every refusal starts with the same message, whatever the pattern that caused it.
        EXPECT_TRUE(parsed.error().message().starts_with(
            "managed_paths: только пути внутри папки клиента, без .. и без диска: "))
            << parsed.error().message();
      }
    }
  }
}

}  // namespace
}  // namespace kestrune
