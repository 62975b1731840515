// Publishing as players live with it: kestrune-cli publish killed at many
// points of its uploads to vsftpd (FTPS) and OpenSSH (SFTP), a player
// updating from the target after every kill, and the next publish; two
// packs and a publish racing from separate processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/update/manifest.h"
#include "tests/patch/patch_env.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::Proto;
using test::Tree;

// Every upload has four kill points (see KESTRUNE_PUBLISH_KILL_AT); a
// generation below sends three archives and the list.
constexpr int kPointsPerPublish = 16;
constexpr int kKillsPerServer = 12;

class PublishingAsPlayersSeeIt : public ::testing::TestWithParam<Proto> {
 protected:
  void SetUp() override {
    ASSERT_NE(test::ServerPort("nginx"), 0) << "nginx is not running";
    target_ = test::MakeTarget(GetParam());
    admin_ = dir_ / "admin.cfg";
    ASSERT_EQ(cli({"config", "template", PathText(admin_)}).exit_code, 0);
    const Target& t = target_.target;
    std::vector<std::string> keys = {
        "config",
        "save",
        PathText(admin_),
        "pack_client_directory=client",
        "pack_output_directory=out/client",
        "pack_manifest_path=out/link.csv",
        "pack_threads=2",
        "upload_threads=2",
        "timeout_seconds=15",
        "ftp.1.name=kill",
        "ftp.1.enabled=true",
        "ftp.1.protocol=" + t.Protocol,
        "ftp.1.host=" + t.Host,
        Format("ftp.1.port=%d", t.Port),
        "ftp.1.user=" + t.User,
        "ftp.1.password_environment_variable=KESTRUNE_TEST_PUBLISH_PASSWORD",
        "ftp.1.remote_archive_directory=" + t.RemoteDirectory,
        "ftp.1.remote_manifest_path=" + t.RemoteManifest};
    if (!t.HostKey.empty())
      keys.push_back("ftp.1.host_key_sha256=" + t.HostKey);
    auto saved = cli(keys);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    SetEnvironmentVariableW(L"KESTRUNE_TEST_PUBLISH_PASSWORD", Widen(t.Password).c_str());
    test::WriteFile(dir_ / "player" / "sets.cfg", test::PlayerSets(target_.web));
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"KESTRUNE_TEST_PUBLISH_PASSWORD", nullptr);
    SetEnvironmentVariableW(L"KESTRUNE_PUBLISH_KILL_AT", nullptr);
  }

  test::ProcessResult cli(const std::vector<std::string>& args) {
    return test::RunProgram("kestrune-cli.exe", args);
  }

  // Generation g of the client: one large file and a small one that change
  // every time, one new file, and one that never changes.
  static Tree generation(int g) {
    Tree t;
    t["maps/static.unr"] = std::string(70000, 's');
    t["system/L2.exe"] =
        Format("build %d\n", g) + std::string(600000, static_cast<char>('a' + g % 26));
    t["system/version.ini"] = Format("[Client]\r\nGeneration=%d\r\n", g);
    for (int i = 1; i <= g; ++i)
      t[Format("data/g%d.dat", i)] = Format("data of generation %d", i);
    return t;
  }

  // A short account of a client folder for messages: paths, sizes, and the
  // first line of each file.
  static std::string describe(const Tree& t) {
    std::string out;
    for (const auto& [path, content] : t)
      out += Format("\n  %s (%d bytes) %s", path, static_cast<std::int64_t>(content.size()),
                    content.substr(0, content.find('\n')).substr(0, 24));
    return out;
  }

  // Updates the player folder from the target: the folder afterwards.
  Tree update() {
    auto r = cli({"update", "--settings", PathText(dir_ / "player" / "sets.cfg"), "--cache",
                  PathText(dir_ / "player" / "cache")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    Tree installed = test::ReadTree(dir_ / "player" / "game");
    installed.erase(".launcher-update.lock");
    std::erase_if(installed, [](const auto& f) { return f.first.starts_with(".launcher-cache/"); });
    return installed;
  }

  // Archives of the local list that the target does not hold whole.
  int missingOnTarget() {
    auto entries = LoadManifest(dir_ / "out" / "link.csv");
    EXPECT_TRUE(entries);
    int missing = 0;
    std::set<std::string> seen;
    for (const auto& e : entries.value_or(std::vector<Entry>{})) {
      if (!seen.insert(e.Archive).second)
        continue;
      std::error_code ec;
      auto size = std::filesystem::file_size(target_.remote / PathFromText(e.Archive), ec);
      if (ec || static_cast<std::int64_t>(size) != e.ArchiveSize)
        ++missing;
    }
    return missing;
  }

  static int uploadedCount(const std::string& out) {
    std::smatch m;
    static const std::regex line("загружено архивов: (\\d+)");
    if (!std::regex_search(out, m, line))
      return -1;
    return std::stoi(m[1]);
  }

  test::TempDir dir_;
  test::TestTarget target_;
  std::filesystem::path admin_;
};

TEST_P(PublishingAsPlayersSeeIt, AKillAtAnyPointLeavesPlayersTheOldOrTheNewPatch) {
  test::WriteTree(dir_ / "client", generation(0));
  ASSERT_EQ(cli({"pack", PathText(admin_), "--no-upload"}).exit_code, 0);
  auto first = cli({"publish", PathText(admin_)});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(update() == generation(0));

  int killed = 0;
  for (int g = 1; g <= kKillsPerServer; ++g) {
    SCOPED_TRACE(Format("generation %d", g));
    std::filesystem::remove_all(dir_ / "client");
    test::WriteTree(dir_ / "client", generation(g));
    auto packed = cli({"pack", PathText(admin_), "--no-upload"});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;

    // Spread over every point of a publish: 1, 6, 11, 16, 5, 10, ...
    const int point = 1 + (g - 1) * 5 % kPointsPerPublish;
    SetEnvironmentVariableW(L"KESTRUNE_PUBLISH_KILL_AT", std::to_wstring(point).c_str());
    auto interrupted = cli({"publish", PathText(admin_)});
    SetEnvironmentVariableW(L"KESTRUNE_PUBLISH_KILL_AT", nullptr);
    if (interrupted.exit_code == 9)
      ++killed;
    else
      EXPECT_EQ(interrupted.exit_code, 0) << interrupted.err;

    Tree seen = update();
    EXPECT_TRUE(seen == generation(g - 1) || seen == generation(g))
        << "kill point " << point
        << ": the player has neither the old nor the new patch: " << describe(seen);

    const int missing = missingOnTarget();
    auto rerun = cli({"publish", PathText(admin_)});
    ASSERT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_EQ(uploadedCount(rerun.out), missing) << rerun.out;
    Tree remote = test::ReadTree(target_.remote);
    for (const auto& [path, content] : remote) {
      EXPECT_EQ(path.find(".upload-"), std::string::npos) << path;
      EXPECT_EQ(path.find(".replaced-"), std::string::npos) << path;
    }
    Tree now = update();
    EXPECT_TRUE(now == generation(g)) << describe(now);
  }
  EXPECT_EQ(killed, kKillsPerServer) << "every publish was to be killed";
}

INSTANTIATE_TEST_SUITE_P(Servers,
                         PublishingAsPlayersSeeIt,
                         ::testing::Values(Proto::kFTPS, Proto::kSFTP),
                         [](const auto& info) { return std::string(test::ProtoName(info.param)); });

// The output folder's lock keeps packs and publishes apart, and a publish
// reads the list once under it: whatever order two packs and a publish
// from separate processes take, the target never holds a list that names
// an archive it lacks.
TEST(PublishingRace, TwoPacksAndAPublishNeverPublishAListWithoutItsArchives) {
  ASSERT_NE(test::ServerPort("ftp"), 0);
  test::TempDir dir;
  auto target = test::MakeTarget(Proto::kFTP);
  const auto admin = dir / "admin.cfg";
  auto cli = [](const std::vector<std::string>& args) {
    return test::RunProgram("kestrune-cli.exe", args);
  };
  ASSERT_EQ(cli({"config", "template", PathText(admin)}).exit_code, 0);
  auto saved = cli({"config", "save", PathText(admin), "pack_client_directory=client",
                    "pack_output_directory=out/client", "pack_manifest_path=out/link.csv",
                    "ftp.1.enabled=true", "ftp.1.protocol=ftp", "ftp.1.host=127.0.0.1",
                    Format("ftp.1.port=%d", target.target.Port), "ftp.1.user=kestrune",
                    "ftp.1.password_environment_variable=KESTRUNE_TEST_PUBLISH_PASSWORD",
                    "ftp.1.remote_archive_directory=" + target.target.RemoteDirectory,
                    "ftp.1.remote_manifest_path=" + target.target.RemoteManifest});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  SetEnvironmentVariableW(L"KESTRUNE_TEST_PUBLISH_PASSWORD", Widen(target.target.Password).c_str());
  int published = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(Format("round %d", round));
    for (int i = 0; i < 6; ++i) {
      test::WriteFile(dir / "client" / PathFromText(Format("f%d.bin", i)),
                      Format("round %d file %d ", round, i) + std::string(30000 * (i + 1), 'x'));
    }
    {
      // The publish starts first, second or last by turns: whoever starts
      // first usually takes the lock, and the others are refused or wait
      // their turn, so every order gets its chance.
      const int publishAt = round % 3;
      std::vector<std::unique_ptr<test::Background>> started;
      for (int i = 0; i < 3; ++i) {
        started.push_back(std::make_unique<test::Background>(
            "kestrune-cli.exe",
            i == publishAt ? std::vector<std::string>{"publish", PathText(admin)}
                           : std::vector<std::string>{"pack", PathText(admin), "--no-upload"}));
      }
      for (int i = 0; i < 3; ++i) {
        if (started[static_cast<std::size_t>(i)]->Wait(120000) == 0 && i == publishAt)
          ++published;
      }
    }
    auto list = LoadManifest(target.remote / "link.csv");
    if (!list)
      continue;  // nothing published yet
    for (const auto& e : *list) {
      std::error_code ec;
      auto size = std::filesystem::file_size(target.remote / PathFromText(e.Archive), ec);
      EXPECT_FALSE(ec) << e.Archive << " is named by the published list but missing";
      EXPECT_EQ(static_cast<std::int64_t>(size), e.ArchiveSize) << e.Archive;
    }
  }
  SetEnvironmentVariableW(L"KESTRUNE_TEST_PUBLISH_PASSWORD", nullptr);
  EXPECT_GT(published, 0) << "no publish ever ran: the race tested nothing";
}

}  // namespace
}  // namespace kestrune
