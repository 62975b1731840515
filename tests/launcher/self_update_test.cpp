// The launcher's self-replacement: the release checks, the failure record,
// the swap with its rollback, and the whole cycle of a built launcher under
// Wine: settings over HTTPS from the test authority, the release from the
// loopback mirror, the helper, and kills at every point of the swap.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/base/ascii.h"
#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/launcher/self_update.h"
#include "core/launcher/trailer.h"
#include "core/launcher/version_stamp.h"
#include "core/net/rate_limit.h"
#include "core/net/remote_settings.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/release_signature.h"
#include "core/settings/preferences.h"
#include "core/settings/urls.h"
#include "tests/launcher/mirror_fixture.h"
#include "tests/support/test_authority.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

// Registered during static initialization so that gtest sets the environment up before any test
// runs; the pointer itself is never read.
[[maybe_unused]] ::testing::Environment* const kTrust =
    ::testing::AddGlobalTestEnvironment(new test::TrustTestAuthority);

// A well-formed 64-digit hex digest that matches no built file.
const std::string kDigest(64, 'a');

// A player launcher built from the template; returns its bytes.
std::string buildLauncher(const std::filesystem::path& out,
                          const std::string& settingsURL,
                          const std::string& version) {
  // EXPECT instead of ASSERT because the function returns a value; on failure the test goes on and
  // reads whatever lies at out.
  EXPECT_TRUE(PrepareLauncherWithSettingsURLs(test::BinDir() / "Launcher.template.exe", out,
                                              {settingsURL}, false, version, ""));
  return test::ReadFile(out);
}

// The files of a folder whose names start with `prefix`.
std::vector<std::string> filesStartingWith(const std::filesystem::path& dir,
                                           const std::string& prefix) {
  // A folder that cannot be read gives an empty list through the error_code instead of an
  // exception.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = PathText(e.path().filename());
    if (name.starts_with(prefix))
      out.push_back(name);
  }
  return out;
}

// Polls every 100 ms until the deadline and checks once more after it, so a condition that comes
// true during the last sleep still counts.
bool waitUntil(const std::function<bool()>& done, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// ---- release record and decision ----

TEST(LauncherRelease, ChecksAddressesDigestAndSize) {
  const std::vector<std::string> url = {"https://example.com/Kestrune.exe"};
  // The cases show the rules. The digest is taken in either letter case and must be 64 hex digits,
  // the size runs from 1 to kMaxLauncherBytes inclusive, and at least one address is needed.
  struct Case {
    std::vector<std::string> urls;
    std::string sha;
    std::int64_t size;
    const char* want;  // nullptr: accepted
  } cases[] = {
      {url, kDigest, 1, nullptr},
      {url, LowerASCII(kDigest).replace(0, 6, "ABCDEF"), kMaxLauncherBytes, nullptr},
      {{}, kDigest, 1, kNoLauncherURLText},
      {url, kDigest.substr(1), 1, kBadLauncherSHA256Text},
      {url, std::string(63, 'a') + "g", 1, kBadLauncherSHA256Text},
      {url, kDigest, 0, kBadLauncherSizeText},
      {url, kDigest, kMaxLauncherBytes + 1, kBadLauncherSizeText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sha + " " + std::to_string(c.size));
    auto ok = validRelease("2", c.urls, c.sha, c.size);
    if (!c.want) {
      EXPECT_TRUE(ok) << ok.error().message();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().message(), c.want);
    }
  }
  // An address that is not http(s) is refused with the address check's text.
  auto ftp = validRelease("2", {"ftp://example.com/a.exe"}, kDigest, 1);
  ASSERT_FALSE(ftp);
  // The address check's own message is passed through unchanged.
  EXPECT_EQ(ftp.error().message(), HTTPURL("ftp://example.com/a.exe").error().message());
}

TEST(LauncherRelease, AnyDifferentVersionIsAReplacement) {
  // Versions are compared as text, not as numbers. "1.0" against "1" is a change, a lower "0" is a
  // replacement too, and a blank announcement never is. An empty running version gives way to the
  // announced "2".
  struct Case {
    const char* announced;
    const char* running;
    bool want;
  } cases[] = {
      {"", "1", false},   {"  ", "1", false}, {"1", "1", false},
      {"1.0", "1", true}, {"0", "1", true},   {"2", "", true},
  };
  for (const auto& c : cases) {
    Settings s = Defaults();
    s.SelfUpdate.Version = c.announced;
    EXPECT_EQ(NeedsLauncherUpdate(s, c.running), c.want) << c.announced << " vs " << c.running;
  }
}

TEST(LauncherFailureRecord, MatchesTheReleaseIgnoringCaseAndSize) {
  test::TempDir dir;
  const std::string sha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // With no record file there is no failure.
  EXPECT_FALSE(LauncherUpdateFailure(dir.path(), sha));
  // The first line is the release digest, written here in capitals; the rest is the reason, which
  // comes back without its surrounding spaces and newline.
  test::WriteFile(dir / "launcher-update-error.txt",
                  "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\n"
                  "  запуск не удался \n");
  auto text = LauncherUpdateFailure(dir.path(), sha);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "запуск не удался");
  EXPECT_FALSE(LauncherUpdateFailure(dir.path(), kDigest)) << "a record of another release";

  // Exactly 65,536 bytes: the digest, its newline and the padding; one byte more and the record is
  // ignored.
  std::string limit = sha + "\n";
  limit += std::string(65536 - limit.size(), 'x');
  test::WriteFile(dir / "launcher-update-error.txt", limit);
  EXPECT_TRUE(LauncherUpdateFailure(dir.path(), sha));
  test::WriteFile(dir / "launcher-update-error.txt", limit + "x");
  EXPECT_FALSE(LauncherUpdateFailure(dir.path(), sha)) << "65,537 bytes are ignored";

  // Clearing removes the file itself.
  ClearLauncherUpdateFailure(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher-update-error.txt"));
}

// ---- files on disk: checks, swap, leftovers ----

class LauncherFiles : public testing::Test {
 protected:
  // v2 is built only for its bytes and digest; its file is removed so that the folder holds only
  // Kestrune.exe (v1) and whatever each test puts there.
  void SetUp() override {
    v1_ = buildLauncher(dir_ / "Kestrune.exe", "https://example.com/sets.cfg", "1");
    v2_ = buildLauncher(dir_ / "v2.bin", "https://example.com/sets.cfg", "2");
    std::filesystem::remove(dir_ / "v2.bin");
    sha2_ = SHA256Hex(v2_);
  }
  // Writes a file into the launcher's folder and returns its path.
  std::filesystem::path put(const std::string& name, const std::string& bytes) {
    test::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  std::int64_t size2() const { return static_cast<std::int64_t>(v2_.size()); }

  test::TempDir dir_;
  std::string v1_, v2_, sha2_;
};

TEST_F(LauncherFiles, ValidateRefusesWhatIsNotTheAnnouncedLauncher) {
  auto good = put("good.exe", v2_);
  EXPECT_TRUE(validateLauncherFile(CancelToken(), good, LowerASCII(sha2_), size2()));
  std::string upper = sha2_;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(validateLauncherFile(CancelToken(), good, upper, size2())) << "digest in capitals";

  std::string x86 = v2_;
  std::uint32_t peOffset = 0;
  // The PE header's offset is the 32-bit value at 0x3c. The two bytes after the four-byte
  // signature are the machine field, and they are overwritten here with 0x014c, the 32-bit x86
  // value.
  std::memcpy(&peOffset, x86.data() + 0x3c, 4);
  x86[peOffset + 4] = '\x4c';
  x86[peOffset + 5] = '\x01';
  // The template itself, which must be refused with its own text even when its digest and size
  // match.
  std::string tmpl = test::ReadFile(test::BinDir() / "Launcher.template.exe");
  struct Case {
    const char* name;
    std::string bytes;
    std::string sha;
    std::int64_t size;
    std::string want;
  } cases[] = {
      {"size.exe", v2_, sha2_, size2() + 1, kBadLauncherFileText},
      {"digest.exe", v2_, SHA256Hex(v1_), size2(), kLauncherDigestText},
      {"x86.exe", x86, SHA256Hex(x86), size2(), kNotX64LauncherText},
      {"template.exe", tmpl, SHA256Hex(tmpl), static_cast<std::int64_t>(tmpl.size()),
       kTemplateBootstrapText},
      {"empty.exe", "", SHA256Hex(""), 0, kBadLauncherFileText},
  };
  // Each case fails a single check. size.exe has the right digest, and digest.exe has the right
  // size. The x86 and template copies match both, so each message names the one check that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ok = validateLauncherFile(CancelToken(), put(c.name, c.bytes), c.sha, c.size);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message(), c.want);
  }
  // A folder under the expected name is refused like a bad file.
  std::filesystem::create_directory(dir_ / "folder.exe");
  auto folder = validateLauncherFile(CancelToken(), dir_ / "folder.exe", sha2_, size2());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), kBadLauncherFileText);
}

TEST_F(LauncherFiles, SwapInstallsTheStageAndLeavesNoBackup) {
  auto stage = put(".update-launcher-1.exe", v2_);
  std::vector<std::string> started;
  // The last argument is called to start the installed launcher; here it only records the path it
  // gets.
  auto ok = applyLauncherReplacement(PathText(dir_ / "Kestrune.exe"), PathText(stage), "", sha2_,
                                     size2(), [&](const std::string& path) -> Status {
                                       started.push_back(path);
                                       return {};
                                     });
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(test::ReadFile(dir_ / "Kestrune.exe") == v2_);
  // It is called once, with the launcher path and not the stage, and neither the stage nor a
  // backup remains afterwards.
  EXPECT_EQ(started, std::vector<std::string>{PathText(dir_ / "Kestrune.exe")});
  EXPECT_TRUE(filesStartingWith(dir_.path(), ".update-launcher-").empty());
}

TEST_F(LauncherFiles, SwapRollsBackWhenTheNewLauncherDoesNotStart) {
  auto stage = put(".update-launcher-2.exe", v2_);
  std::string seenAtStart;
  auto ok = applyLauncherReplacement(PathText(dir_ / "Kestrune.exe"), PathText(stage), "", sha2_,
                                     size2(), [&](const std::string& path) -> Status {
                                       seenAtStart = test::ReadFile(PathFromText(path));
                                       // A failed start undoes the swap: the old bytes come back,
                                       // and the call returns the start's own error.
                                       return Fail(Error("запуск не удался"));
                                     });
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message(), "запуск не удался");
  EXPECT_TRUE(seenAtStart == v2_) << "the new launcher was in place when it was started";
  EXPECT_TRUE(test::ReadFile(dir_ / "Kestrune.exe") == v1_) << "the old launcher is back";
  EXPECT_TRUE(filesStartingWith(dir_.path(), ".update-launcher-").empty());
}

TEST_F(LauncherFiles, SwapRefusesUnsafePathsAndABadStage) {
  test::TempDir other;
  auto stage = put(".update-launcher-3.exe", v2_);
  const std::string target = PathText(dir_ / "Kestrune.exe");
  // Every case must fail before anything is started.
  auto never = [](const std::string&) -> Status {
    ADD_FAILURE() << "nothing may start";
    return {};
  };
  // Refused are a relative target, a stage outside the target's folder, and a stage that differs
  // from the target only in letter case, so it names the same file on Windows. A valid pair with
  // the wrong digest fails on the digest instead.
  struct Case {
    std::string target;
    std::string stage;
    std::string sha;
    std::string want;
  } cases[] = {
      {"Kestrune.exe", PathText(stage), sha2_, kUnsafeSwapPathsText},
      {target, PathText(other / ".update-launcher-3.exe"), sha2_, kUnsafeSwapPathsText},
      {target, LowerASCII(target), sha2_, kUnsafeSwapPathsText},
      {target, PathText(stage), SHA256Hex(v1_), kLauncherDigestText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.stage);
    auto ok = applyLauncherReplacement(c.target, c.stage, "", c.sha, size2(), never);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().message(), c.want);
    // Whatever the failure, the launcher is left as it was.
    EXPECT_TRUE(test::ReadFile(dir_ / "Kestrune.exe") == v1_);
  }
}

TEST_F(LauncherFiles, LeftoversOfAnInterruptedSwapAreRemovedButNotTheBackupTheRecordNames) {
  test::TempDir profile;
  // The record that a failed rollback leaves: the digest line, then the formatted rollback text,
  // which includes the backup's path.
  const std::string named = ".update-launcher-backup-456.exe";
  const std::string record = sha2_ + "\n" +
                             Format(kRollbackFailedFormat, Error("запуск не удался"),
                                    Error("отказано в доступе"), PathText(dir_ / named));
  struct Case {
    const char* name;
    std::filesystem::path records;  // where the failure record lies ("" unknown)
    std::string record;             // its content ("" none)
    std::vector<std::string> left;  // what stays of the replacement's files
  } cases[] = {
      {"record names one backup", profile.path(), record, {".update-launcher-7.txt", named}},
      {"record of another failure",
       profile.path(),
       sha2_ + "\nлаунчер не закрылся",
       {".update-launcher-7.txt"}},
      {"no record", profile.path(), "", {".update-launcher-7.txt"}},
      {"record folder unknown",
       {},
       "",
       {".update-launcher-7.txt", named, ".update-launcher-backup-9.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same four .update-launcher- files (a stage, two backups and a
    // foreign .txt) plus an unrelated game.exe.
    put(".update-launcher-123.exe", v2_);
    put(named, v1_);
    put(".update-launcher-backup-9.exe", v1_);
    put(".update-launcher-7.txt", "not ours");
    put("game.exe", "game");
    // Removes the previous case's record, so only c.record, if any, is seen.
    std::filesystem::remove(profile / "launcher-update-error.txt");
    if (!c.record.empty())
      test::WriteFile(profile / "launcher-update-error.txt", c.record);
    // The .txt is never removed. A backup is kept when the record names it. When the record folder
    // is unknown, both backups stay and only the stage goes; the return value counts the files
    // removed.
    int removed = RemoveLauncherUpdateLeftovers(dir_.path(), c.records);
    auto left = filesStartingWith(dir_.path(), ".update-launcher-");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(removed, 4 - static_cast<int>(c.left.size()));
    EXPECT_TRUE(test::ReadFile(dir_ / "Kestrune.exe") == v1_);
    EXPECT_EQ(test::ReadFile(dir_ / "game.exe"), "game");
    // Clears what stayed, so the next case starts from the same files.
    for (const auto& name : left)
      std::filesystem::remove(dir_ / name);
  }
}

// The helper is started by a launcher with arguments it built itself, but it
// is a program anyone can start: whatever it is given, it ends without
// crashing, writes the failure record when it tried a swap, and touches no
// file it was not meant to.
TEST_F(LauncherFiles, HelperWithEmptyOrMalformedArgumentsEndsCleanly) {
  test::TempDir helperDir;
  test::TempDir other;
  // The helper is a copy of v1 in its own folder, and its failure record is read from that folder.
  test::WriteFile(helperDir / "launcher-helper.exe", v1_);
  const auto outside = other / ".update-launcher-5.exe";
  test::WriteFile(outside, v2_);
  // A launcher the helper starts again records its start and ends.
  const auto startedMark = other / "started.txt";
  // The helper inherits this variable, and so does any launcher it starts.
  test::ScopedEnv marker(L"KESTRUNE_LAUNCHER_STARTED", startedMark.native());
  const std::string target = PathText(dir_ / "Kestrune.exe");
  const std::string size = std::to_string(size2());
  // A process id nobody has: the launcher counts as ended.
  const std::string gone = "2147483632";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the switch: pid, target, stage, digest, size
    const char* record;             // the failure text ("" any), or nullptr: no attempt
  } cases[] = {
      {"all empty", {"", "", "", "", ""}, nullptr},
      {"empty paths", {gone, "", "", sha2_, size}, kUnsafeSwapPathsText},
      {"empty target",
       {gone, "", PathText(dir_ / ".update-launcher-1.exe"), sha2_, size},
       kUnsafeSwapPathsText},
      {"empty stage", {gone, target, "", sha2_, size}, kUnsafeSwapPathsText},
      {"relative paths",
       {gone, "Kestrune.exe", ".update-launcher-1.exe", sha2_, size},
       kUnsafeSwapPathsText},
      {"stage in another folder",
       {gone, target, PathText(outside), sha2_, size},
       kUnsafeSwapPathsText},
      {"stage missing", {gone, target, PathText(dir_ / ".update-launcher-2.exe"), "", size}, ""},
      {"characters Windows refuses",
       {gone, PathText(dir_ / "a<>|.exe"), PathText(dir_ / "b?*.exe"), "x", size},
       ""},
      {"long relative paths",
       {gone, std::string(3000, 'a'), std::string(3000, 'b'), sha2_, size},
       kUnsafeSwapPathsText},
      {"size out of range",
       {gone, target, PathText(outside), sha2_, "99999999999999999999"},
       nullptr},
      {"pid not a number", {"1e3", target, PathText(outside), sha2_, size}, nullptr},
  };
  // A nullptr record means the arguments must be turned down before any swap, so no record is
  // written. An empty record accepts any reason, for cases where the helper tries the swap but the
  // exact failure is not pinned down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's record is judged on its own, so the previous one is removed first.
    std::filesystem::remove(helperDir / "launcher-update-error.txt");
    std::vector<std::string> args = {"--apply-launcher-update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = test::RunProgram(PathText(helperDir / "launcher-helper.exe"), args, 60000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto record = test::ReadFile(helperDir / "launcher-update-error.txt");
    if (!c.record) {
      EXPECT_EQ(record, "");
    } else {
      EXPECT_TRUE(record.starts_with(c.args[3] + "\n")) << record;
      EXPECT_GT(record.size(), c.args[3].size() + 1) << "the record says why";
      if (*c.record) {
        EXPECT_TRUE(record.ends_with(c.record)) << record;
      }
    }
    EXPECT_TRUE(test::ReadFile(dir_ / "Kestrune.exe") == v1_);
    EXPECT_TRUE(test::ReadFile(outside) == v2_) << "a file outside the swap is left alone";
  }
}

// What a missing argument becomes in process: an error, never an exception.
TEST(LauncherPaths, EmptyPathsAreErrors) {
  // Each call gets an empty path where a launcher path belongs. Starting fails and no leftovers
  // are counted. The plan is refused even though the settings announce a verified, well-formed
  // release.
  EXPECT_FALSE(startLauncherProcess("", {}));
  EXPECT_FALSE(startLauncherProcess("", {"--apply-launcher-update"}));
  EXPECT_EQ(RemoveLauncherUpdateLeftovers("", ""), 0);
  EXPECT_FALSE(AbsolutePath(""));
  Settings s = Defaults();
  s.SelfUpdate.Verified = true;
  s.SelfUpdate.Version = "2";
  s.SelfUpdate.URLs = {"https://example.com/Kestrune.exe"};
  s.SelfUpdate.SHA256 = std::string(64, 'a');
  s.SelfUpdate.Size = 1000;
  test::TempDir work;
  Reporter reporter;
  auto plan = PrepareLauncherReplacement(CancelToken(), s, "", work.path(), reporter);
  EXPECT_FALSE(plan);
}

TEST_F(LauncherFiles, HelperIgnoresArgumentsThatAreNotItsOwn) {
  auto stage = put(".update-launcher-9.exe", v2_);
  const std::string target = PathText(dir_ / "Kestrune.exe");
  const std::string self = std::to_string(GetCurrentProcessId());
  const std::string size = std::to_string(size2());
  // Without the switch as the second argument, the helper declines with false, so the launcher's
  // normal start goes on.
  EXPECT_FALSE(RunLauncherUpdateHelper({"Kestrune.exe"}));
  EXPECT_FALSE(RunLauncherUpdateHelper({"Kestrune.exe", "--headless"}));
  // Each set has the switch but cannot be used. The flaws are a missing size, one argument too
  // few, this process's own pid, a zero, negative or partly numeric pid, or a size of 0. Each must
  // still return true and touch neither file.
  const std::vector<std::vector<std::string>> ignored = {
      {"h.exe", "--apply-launcher-update"},
      {"h.exe", "--apply-launcher-update", "2147483632", target, PathText(stage), sha2_},
      {"h.exe", "--apply-launcher-update", self, target, PathText(stage), sha2_, size},
      {"h.exe", "--apply-launcher-update", "0", target, PathText(stage), sha2_, size},
      {"h.exe", "--apply-launcher-update", "-5", target, PathText(stage), sha2_, size},
      {"h.exe", "--apply-launcher-update", "12x", target, PathText(stage), sha2_, size},
      {"h.exe", "--apply-launcher-update", "2147483632", target, PathText(stage), sha2_, "0"},
  };
  for (const auto& args : ignored) {
    SCOPED_TRACE(args.size() > 2 ? args[2] : "short");
    EXPECT_TRUE(RunLauncherUpdateHelper(args)) << "helper arguments end the start";
    EXPECT_TRUE(test::ReadFile(dir_ / "Kestrune.exe") == v1_);
    EXPECT_TRUE(test::ReadFile(stage) == v2_);
  }
}

// ---- the whole cycle under Wine ----

class SelfUpdate : public testing::Test {
 protected:
  // v2 is built first and served as Kestrune-2.exe. Both launchers read sets.cfg over HTTPS, and
  // the announcement gives v2's digest and size.
  void SetUp() override {
    v2_ = buildLauncher(work_ / "v2.bin", mirror_.HTTPSURL("sets.cfg"), "2");
    mirror_.Put("Kestrune-2.exe", v2_);
    v1_ = buildLauncher(exe_, mirror_.HTTPSURL("sets.cfg"), "1");
    announce("2", SHA256Hex(v2_), v2_.size());
  }

  // sha_ keeps the announced digest for replacedBy; firstURL_ is pasted before the good address,
  // so a test can add a launcher_url line ahead of it.
  void announce(const std::string& version, const std::string& sha, std::size_t size) {
    sha_ = sha;
    mirror_.Put(
        "sets.cfg",
        test::SetsCfg("Self", "launcher_version=" + version + "\nlauncher_url=" + firstURL_ +
                                  mirror_.URL("Kestrune-2.exe") + "\nlauncher_sha256=" + sha +
                                  "\nlauncher_size=" + std::to_string(size) + "\nretries=0\n"));
  }

  test::ProcessResult run(std::vector<std::string> args = {"--self-update"}) {
    return test::RunProgram(PathText(exe_), args);
  }

  // Derived from the same launcher path and settings address the launcher uses, so it names the
  // launcher's own profile while local_ is active.
  std::filesystem::path profile() const {
    return *LauncherProfile(exe_, mirror_.HTTPSURL("sets.cfg"));
  }

  // Looks for the text followed by LF or CRLF, so it matches the end of an output line.
  static bool has(const test::ProcessResult& r, const std::string& line) {
    return r.out.find(line + "\n") != std::string::npos ||
           r.out.find(line + "\r\n") != std::string::npos;
  }

  // What a started launcher wrote through KESTRUNE_LAUNCHER_STARTED; the tests expect its version
  // followed by a newline.
  std::string started() const { return test::ReadFile(work_ / "started.txt"); }

  // The launcher path holds `version`, it was started, and nothing of the
  // replacement is left beside it or in the profile.
  bool replacedBy(const std::string& version) const {
    auto stamped = ReadLauncherVersion(exe_);
    return stamped && *stamped == version && started() == version + "\n" &&
           filesStartingWith(dir_.path(), ".update-launcher-").empty() &&
           filesStartingWith(dir_.path(), ".write-").empty() &&
           filesStartingWith(profile(), "launcher-" + LowerASCII(sha_)).empty();
  }

  // local_ comes first, so the LocalAppData switch is in place before the rest is built; exe_ and
  // marker_ need dir_ and work_ declared ahead of them.
  test::LocalAppData local_;
  test::Mirror mirror_;
  test::TempDir dir_;
  test::TempDir work_;
  std::filesystem::path exe_ = dir_ / "Kestrune.exe";
  // Every launcher this fixture runs inherits the marker variable.
  test::ScopedEnv marker_{L"KESTRUNE_LAUNCHER_STARTED", (work_ / "started.txt").native()};
  std::string v1_, v2_, sha_;
  // An address (and "\nlauncher_url=") announced before the good one.
  std::string firstURL_;
};

TEST_F(SelfUpdate, ReplacesTheLauncherAndStartsTheNewOne) {
  // The first mirror does not have the file: the second is asked next.
  firstURL_ = mirror_.URL("missing.exe") + "\nlauncher_url=";
  // SetUp already announced without firstURL_, so the announcement is written again.
  announce("2", SHA256Hex(v2_), v2_.size());
  auto r = run();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r, "version=1")) << r.out;
  EXPECT_TRUE(has(r, "launcher_update=started")) << r.out;
  // The replacement finishes after run() has returned, so it is polled for up to 30 seconds.
  EXPECT_TRUE(waitUntil([&] { return replacedBy("2"); }, 30))
      << "launcher " << ReadLauncherVersion(exe_).value_or("?") << ", started: " << started();
  EXPECT_TRUE(test::ReadFile(exe_) == v2_);
  EXPECT_FALSE(LauncherUpdateFailure(profile(), sha_));
  EXPECT_TRUE(test::ReadFile(profile() / "launcher-helper.exe") == v1_)
      << "the helper is the old one";

  // The new launcher is the announced one: nothing more to do.
  r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has(r, "launcher_update=none")) << r.out;
}

// The player's speed limit (a preference) holds the launcher's download
// too: it takes at least its size over the limit.
TEST_F(SelfUpdate, ThePlayersSpeedLimitHoldsTheLauncherDownload) {
  // 4 MiB/s, the same limit the preference below writes as download_limit=4.
  const std::int64_t limit = 4 * kBytesPerMiB;
  std::filesystem::create_directories(profile());
  test::WriteFile(profile() / "preferences.cfg", "download_limit=4\n");
  const auto start = std::chrono::steady_clock::now();
  auto r = run();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r, "launcher_update=started")) << r.out;
  // The bucket lets its burst through at once, so the least time is the rest of the file at the
  // limit. For example, a 10 MiB launcher with a 1 MiB burst needs at least 9 / 4 = 2.25 s.
  const double least =
      static_cast<double>(static_cast<std::int64_t>(v2_.size()) - TokenBucket::BurstFor(limit)) /
      static_cast<double>(limit);
  EXPECT_GE(took, least) << v2_.size() << " bytes at 4 MiB/s";
  EXPECT_TRUE(waitUntil([&] { return replacedBy("2"); }, 30));
}

TEST_F(SelfUpdate, ABadReleaseOrUnverifiedSettingsLeaveTheLauncherAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string version;  // announced
    std::string detail;   // in the error output
  } cases[] = {
      {"wrong digest", [&] { announce("2", SHA256Hex(v1_), v2_.size()); }, "2",
       kLauncherDigestText},
      {"wrong version", [&] { announce("3", SHA256Hex(v2_), v2_.size()); }, "3",
       "версия скачанного EXE 2 не совпадает с launcher_version=3"},
      {"truncated download",
       [&] {
         announce("2", SHA256Hex(v2_), v2_.size());
         // Serves a copy that is 4096 bytes short, while the announced size stays that of v2.
         mirror_.Put("Kestrune-2.exe", v2_.substr(0, v2_.size() - 4096));
       },
       "2", "размер архива: получено " + std::to_string(v2_.size() - 4096)},
      {"settings over plain HTTP",
       [&] {
         // A launcher that reads sets.cfg over plain HTTP has unverified settings and must not
         // replace itself.
         v1_ = buildLauncher(exe_, mirror_.URL("sets.cfg"), "1");
         announce("2", SHA256Hex(v2_), v2_.size());
       },
       "2", kUnverifiedSettingsText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = run();
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r, "warning=" + LauncherUpdateWarning(c.version))) << r.out;
    EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    EXPECT_TRUE(test::ReadFile(exe_) == v1_);
    EXPECT_TRUE(filesStartingWith(dir_.path(), ".update-launcher-").empty());
    EXPECT_TRUE(filesStartingWith(dir_.path(), ".write-").empty());
    EXPECT_EQ(started(), "");
    // Restore the good release for the next case.
    mirror_.Put("Kestrune-2.exe", v2_);
  }
}

TEST_F(SelfUpdate, AFailureRecordBlocksRetriesUntilForced) {
  // The record's digest, written in capitals, still matches the announced one.
  std::string upper = sha_;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::filesystem::create_directories(profile());
  test::WriteFile(profile() / "launcher-update-error.txt", upper + "\nпрошлая замена не удалась\n");
  auto r = run();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(has(r, "warning=" + LauncherUpdateWarning("2"))) << r.out;
  EXPECT_NE(r.err.find("прошлая замена не удалась"), std::string::npos) << r.err;
  EXPECT_TRUE(test::ReadFile(exe_) == v1_);

  // --force retries despite the record, and the successful swap then clears the record.
  r = run({"--self-update", "--force"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(waitUntil([&] { return replacedBy("2"); }, 30)) << started();
  EXPECT_FALSE(std::filesystem::exists(profile() / "launcher-update-error.txt"));
}

TEST_F(SelfUpdate, HelperRecordsAFailedSwapAndStartsTheOldLauncher) {
  test::TempDir helperDir;
  test::WriteFile(helperDir / "launcher-helper.exe", v1_);
  auto stage = dir_ / ".update-launcher-77.exe";
  test::WriteFile(stage, v2_);
  // A digest that does not fit the stage, so the helper's check fails before any swap.
  const std::string wrong = SHA256Hex(v1_);
  // A process id nobody has: the launcher counts as ended.
  auto r = test::RunProgram(PathText(helperDir / "launcher-helper.exe"),
                            {"--apply-launcher-update", "2147483632", PathText(exe_),
                             PathText(stage), wrong, std::to_string(v2_.size())});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The record is kept in the helper's folder and keyed by the digest the helper was given.
  auto record = LauncherUpdateFailure(helperDir.path(), wrong);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, kLauncherDigestText);
  EXPECT_TRUE(test::ReadFile(exe_) == v1_);
  // The stage is deleted even though the swap was refused.
  EXPECT_FALSE(std::filesystem::exists(stage));
  // Afterwards the helper starts the old launcher.
  EXPECT_TRUE(waitUntil([&] { return started() == "1\n"; }, 30)) << started();
}

// When the rollback fails, the failure record tells the player where the old
// launcher's backup lies; the next start must not take it for a leftover.
TEST_F(SelfUpdate, TheNextStartKeepsTheBackupTheFailureRecordNames) {
  // Two backups lie beside the launcher; only the first is named in the failure record.
  const auto named = dir_ / ".update-launcher-backup-31.exe";
  const auto killed = dir_ / ".update-launcher-backup-32.exe";
  test::WriteFile(named, v1_);
  test::WriteFile(killed, v1_);
  std::filesystem::create_directories(profile());
  test::WriteFile(profile() / "launcher-update-error.txt",
                  sha_ + "\n" +
                      Format(kRollbackFailedFormat, Error("запуск не удался"),
                             Error("отказано в доступе"), PathText(named)));
  // A plain start, without --self-update, is enough to trigger the cleanup of leftovers.
  auto r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(started(), "1\n");
  EXPECT_TRUE(test::ReadFile(named) == v1_) << "the backup the player was told about";
  EXPECT_FALSE(std::filesystem::exists(killed)) << "a backup no record names is a leftover";
}

TEST_F(SelfUpdate, AKilledHelperAlwaysLeavesAWorkingLauncher) {
  struct Case {
    const char* point;
    const char* version;  // the launcher the path holds after the kill
  } cases[] = {
      {"before-backup", "1"}, {"after-backup", "1"}, {"after-move", "2"},
      {"before-start", "2"},  {"after-start", "2"},
  };
  // Up to after-backup the old launcher is still at its path, and from after-move on the new one
  // is; either way the path holds a whole file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    // Each case starts again with v1 at the path and no start recorded.
    v1_ = buildLauncher(exe_, mirror_.HTTPSURL("sets.cfg"), "1");
    std::filesystem::remove(work_ / "started.txt");
    const auto mark = work_ / ("killed-" + std::string(c.point));
    {
      // The kill variables live only for this block, so the check run below is not killed; they
      // reach the helper through the launcher's environment.
      test::ScopedEnv point(L"KESTRUNE_HELPER_KILL_AT", Widen(c.point));
      test::ScopedEnv where(L"KESTRUNE_HELPER_KILL_MARK", mark.native());
      auto r = run();
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      // The helper writes the mark when it reaches the kill point.
      ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(mark); }, 30));
    }
    // The helper ends right after the mark; let it go.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto stamped = ReadLauncherVersion(exe_);
    ASSERT_TRUE(stamped) << stamped.error().message();
    EXPECT_EQ(*stamped, c.version);
    EXPECT_TRUE(test::ReadFile(exe_) == (std::string(c.version) == "1" ? v1_ : v2_))
        << "the launcher is a complete copy of one release";
    // Started again, the launcher works and clears what the swap left.
    auto r = run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The started launcher prints its version somewhere in its output.
    EXPECT_NE(r.out.find(c.version), std::string::npos) << r.out;
    EXPECT_TRUE(filesStartingWith(dir_.path(), ".update-launcher-").empty());
  }
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST_F(SelfUpdate, CommandLineDecidesAndStagesWithoutReplacing) {
  // check only reports: the running and announced versions, whether the settings came over
  // verified HTTPS, and the decision.
  auto r = test::RunProgram("kestrune-cli.exe", {"self-update", "check", PathText(exe_)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const char* line :
       {"version 1", "launcher_version 2", "verified_https true", "update needed"})
    EXPECT_TRUE(has(r, line)) << line << "\n" << r.out;

  // prepare downloads the release and stages it beside the launcher as exactly one
  // .update-launcher- file that holds v2.
  r = test::RunProgram("kestrune-cli.exe", {"self-update", "prepare", PathText(exe_)});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto stages = filesStartingWith(dir_.path(), ".update-launcher-");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_TRUE(has(r, "stage " + PathText(dir_ / stages[0]))) << r.out;
  EXPECT_TRUE(test::ReadFile(dir_ / stages[0]) == v2_);
  EXPECT_TRUE(test::ReadFile(exe_) == v1_) << "prepare never replaces the launcher";

  // The launcher's next start removes the stage nobody applied.
  r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(filesStartingWith(dir_.path(), ".update-launcher-").empty());
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Launchers that carry release keys, with settings over plain HTTP.
class SignedSelfUpdate : public SelfUpdate {
 protected:
  // Replaces SelfUpdate::SetUp, so nothing is built or announced beforehand. Each test builds its
  // own launchers and calls announceSigned, and both keys are new for every test.
  void SetUp() override {
    a_ = *GenerateSigningKey();
    b_ = *GenerateSigningKey();
  }
  std::string build(const std::filesystem::path& out,
                    const std::string& version,
                    const SecretKey& key) {
    // Unlike buildLauncher, the settings come over plain HTTP and the launcher carries the public
    // half of key.
    EXPECT_TRUE(PrepareLauncherWithSettingsURLs(test::BinDir() / "Launcher.template.exe", out,
                                                {mirror_.URL("sets.cfg")}, false, version, "",
                                                {key.Public()}));
    return test::ReadFile(out);
  }
  // sets.cfg announcing v2, signed by `key` with `serial`.
  void announceSigned(const SecretKey& key, std::int64_t serial) {
    sha_ = SHA256Hex(v2_);
    const std::string text = test::SetsCfg(
        "Signed", "launcher_version=2\nlauncher_url=" + mirror_.URL("Kestrune-2.exe") +
                      "\nlauncher_sha256=" + sha_ +
                      "\nlauncher_size=" + std::to_string(v2_.size()) + "\nretries=0\n");
    // The signed comment carries the serial, the file name and the text's SHA-256; the signature
    // goes into sets.cfg.minisig beside sets.cfg.
    ReleaseComment c{serial, "sets.cfg", SHA256Hex(text), std::nullopt};
    auto sig = SignData(key, text, FormatReleaseComment(c), "test");
    ASSERT_TRUE(sig);
    mirror_.Put("sets.cfg.minisig", *sig);
    mirror_.Put("sets.cfg", text);
  }
  SecretKey a_, b_;
};

// The signed sets.cfg pins the new executable, so a launcher with a key
// takes its release over plain HTTP (one without a key does not: see the
// "settings over plain HTTP" case above).
TEST_F(SignedSelfUpdate, UpdatesOverPlainHTTPAndRotatesItsKey) {
  // v1 trusts A and v2 trusts B, so the update itself is signed with A.
  v2_ = build(work_ / "v2.bin", "2", b_);
  mirror_.Put("Kestrune-2.exe", v2_);
  v1_ = build(exe_, "1", a_);
  announceSigned(a_, 10);
  auto r = run();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r, "launcher_update=started")) << r.out;
  EXPECT_TRUE(waitUntil([&] { return replacedBy("2"); }, 30))
      << "launcher " << ReadLauncherVersion(exe_).value_or("?") << ", started: " << started();

  // v2 carries key B only: what A signs is refused, what B signs is taken.
  r = run({"--headless"});
  // v2 knows only B, so it now refuses A-signed settings outright.
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(kUnknownKeyText), std::string::npos) << r.err;
  // A higher serial signed by B is accepted without the verified-settings warning.
  announceSigned(b_, 11);
  r = run({"--headless"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(has(r, "warning=" + std::string(kUsingVerifiedSettingsText))) << r.out;
  // Unlike the first headless run, B-signed settings have been loaded since. An A-signed file now
  // leaves the run successful but with the verified-settings warning.
  announceSigned(a_, 12);
  r = run({"--headless"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r, "warning=" + std::string(kUsingVerifiedSettingsText))) << r.out;
}

}  // namespace
}  // namespace kestrune
