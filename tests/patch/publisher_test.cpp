// The publisher against real loopback servers: FTP (pyftpdlib with faults),
// explicit FTPS (vsftpd) and SFTP (OpenSSH).
#include <gtest/gtest.h>

#include <thread>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/packer.h"
#include "core/patch/publisher.h"
#include "core/patch/remote_fs.h"
#include "tests/patch/patch_env.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::Proto;
using test::Tree;

// No file under the remote tree is a left-over temporary.
void expectNoTemporaries(const Tree& remote) {
  for (const auto& [path, content] : remote) {
    EXPECT_EQ(path.find(".upload-"), std::string::npos) << path;
    EXPECT_EQ(path.find(".replaced-"), std::string::npos) << path;
  }
}

class Publisher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(test::ServerPort("ftp"), 0) << "the publish test servers are not running";
    settings_ = test::PackSettings(dir_.path(), client_);
    test::SetFTPFault("");
  }
  void TearDown() override { test::SetFTPFault(""); }

  // Packs a small client of `files` files and returns the entries.
  std::vector<Entry> packClient(int files = 6) {
    Tree tree;
    for (int i = 0; i < files; ++i) {
      tree[Format("dir%d/file%d.bin", i % 3, i)] =
          std::string(1000 + i * 5000, static_cast<char>('a' + i));
    }
    test::WriteTree(client_, tree);
    Reporter r;
    auto entries = Pack(CancelToken(), settings_, r);
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().message());
    return entries ? *entries : std::vector<Entry>{};
  }
  // What a successful publish leaves on the server: the output folder's
  // archives and link.csv.
  Tree expectedRemote() {
    Tree t = test::ReadTree(out_);
    t.erase(".pack.lock");
    return t;
  }
  Status publishTo(const test::TestTarget& t,
                   const std::vector<Entry>& entries,
                   const CancelToken& token = CancelToken()) {
    settings_.Packer.Targets = {t.target};
    reporter_.Reset(ProgressStage::kPublishing);
    return Publish(token, settings_, entries, reporter_);
  }

  test::TempDir dir_;
  std::filesystem::path client_ = dir_ / "client";
  std::filesystem::path out_ = dir_ / "out";
  Settings settings_;
  Reporter reporter_;
};

class PublisherOn : public Publisher, public ::testing::WithParamInterface<Proto> {};

TEST_P(PublisherOn, LeavesTheOutputOnTheServerAndSucceedsAgain) {
  auto entries = packClient();
  auto t = test::MakeTarget(GetParam());
  auto first = publishTo(t, entries);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(test::ReadTree(t.remote), expectedRemote());
  auto p = reporter_.SnapshotWithDetails(false).progress;
  EXPECT_EQ(p.Done, p.Total);
  EXPECT_EQ(p.Bytes, p.TotalBytes);

  // The second publish replaces every file in place.
  test::WriteFile(client_ / "dir0" / "file0.bin", "changed content");
  Reporter r;
  auto repacked = Pack(CancelToken(), settings_, r);
  ASSERT_TRUE(repacked) << repacked.error().message();
  auto second = publishTo(t, *repacked);
  ASSERT_TRUE(second) << second.error().message();
  Tree remote = test::ReadTree(t.remote);
  EXPECT_EQ(remote, expectedRemote());
  expectNoTemporaries(remote);
}

TEST_P(PublisherOn, ConnectsTestsAndListsFolders) {
  auto t = test::MakeTarget(GetParam());
  std::filesystem::create_directories(t.remote / "b");
  std::filesystem::create_directories(t.remote / "A");
  std::filesystem::create_directories(t.remote / "c");
  test::WriteFile(t.remote / "file.txt", "x");
  settings_.Packer.Targets = {t.target};
  const Target& target = settings_.Packer.Targets[0];
  ASSERT_TRUE(TestTarget(CancelToken(), settings_, target));
  auto items = ListRemote(CancelToken(), settings_, target.RemoteDirectory, target);
  ASSERT_TRUE(items) << items.error().message();
  std::vector<std::string> names;
  for (const auto& i : *items)
    names.push_back(i.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
}

INSTANTIATE_TEST_SUITE_P(Protocols,
                         PublisherOn,
                         ::testing::Values(Proto::kFTP, Proto::kFTPS, Proto::kSFTP),
                         [](const auto& info) { return std::string(test::ProtoName(info.param)); });

TEST_F(Publisher, PackingWithUploadAfterPackPublishesUnderTheSameLock) {
  test::WriteTree(client_, {{"a.txt", "alpha"}, {"b/c.bin", std::string(70000, 'c')}});
  auto t = test::MakeTarget(Proto::kSFTP);
  settings_.Packer.Targets = {t.target};
  settings_.Packer.UploadAfterPack = true;
  auto entries = Pack(CancelToken(), settings_, reporter_);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(test::ReadTree(t.remote), expectedRemote());

  // A failing publish still hands back what was packed.
  settings_.Packer.Targets[0].HostKey = "SHA256:wrong";
  std::vector<Entry> packed;
  auto failed = Pack(CancelToken(), settings_, reporter_, &packed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(packed, *entries);
}

TEST_F(Publisher, SFTPLogsInWithOpenSSHFormatKeys) {
  for (const char* key : {"sftp-client-ed25519", "sftp-client-rsa"}) {
    SCOPED_TRACE(key);
    auto t = test::MakeTarget(Proto::kSFTP);
    t.target.Password.clear();
    t.target.PrivateKey = PathText(test::StateDir() / key);
    settings_.Packer.Targets = {t.target};
    auto s = TestTarget(CancelToken(), settings_, settings_.Packer.Targets[0]);
    EXPECT_TRUE(s) << s.error().message();
  }
}

TEST_F(Publisher, AWrongHostKeyIsRefusedBeforeAnyUpload) {
  auto entries = packClient(2);
  auto t = test::MakeTarget(Proto::kSFTP);
  const std::string real = t.target.HostKey;
  t.target.HostKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto s = publishTo(t, entries);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("ключ SFTP сервера не совпадает с ftp.1.host_key_sha256: "
                                     "сервер предъявил " +
                                     real),
            std::string::npos)
      << s.error().message();
  EXPECT_TRUE(test::ReadTree(t.remote).empty());
}

TEST_F(Publisher, ARefusedRenameLeavesNoFileUnderAFinalName) {
  auto entries = packClient(3);
  auto t = test::MakeTarget(Proto::kFTP);
  test::SetFTPFault("rename=refuse");
  auto s = publishTo(t, entries);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("сервер не поддерживает замену через rename: "),
            std::string::npos)
      << s.error().message();
  EXPECT_TRUE(s.error().message().starts_with("ftp-test: ")) << s.error().message();
  // The temporaries were deleted and nothing reached a final name.
  EXPECT_TRUE(test::ReadTree(t.remote).empty());
}

TEST_F(Publisher, OneFailingUploadOfFourAbortsTheTargetWithoutTheList) {
  auto entries = packClient(12);
  auto t = test::MakeTarget(Proto::kFTP);
  test::SetFTPFault("stor=fail:3");
  auto s = publishTo(t, entries);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("Simulated upload failure"), std::string::npos)
      << s.error().message();
  Tree remote = test::ReadTree(t.remote);
  EXPECT_EQ(remote.count("link.csv"), 0u);
  expectNoTemporaries(remote);
  // Whatever arrived is complete.
  Tree local = expectedRemote();
  for (const auto& [path, content] : remote)
    EXPECT_EQ(content, local[path]) << path;
}

TEST_F(Publisher, AStalledUploadEndsAtTheIdleLimitAndCancellationIsPrompt) {
  auto entries = packClient(2);
  auto t = test::MakeTarget(Proto::kFTP);
  test::SetFTPFault("stor=stall");
  settings_.Update.TimeoutSeconds = 2;
  auto started = std::chrono::steady_clock::now();
  auto s = publishTo(t, entries);
  ASSERT_FALSE(s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(test::ReadTree(t.remote).count("link.csv"), 0u);

  settings_.Update.TimeoutSeconds = 60;
  CancelToken token;
  std::thread canceller([&] {
    Sleep(1500);
    token.Cancel();
  });
  started = std::chrono::steady_clock::now();
  auto cancelled = publishTo(t, entries, token);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(Errc::kCanceled)) << cancelled.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(test::ReadTree(t.remote).count("link.csv"), 0u);
}

TEST_F(Publisher, AnFTPServerThatRefusesMKDForExistingFoldersStillTakesUploads) {
  auto entries = packClient(3);
  auto t = test::MakeTarget(Proto::kFTP);
  std::filesystem::create_directories(t.remote / "dir0");
  test::SetFTPFault("mkd=refuse");
  auto s = publishTo(t, entries);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(test::ReadTree(t.remote), expectedRemote());
}

TEST_F(Publisher, ASecondTargetThatFailsLeavesTheFirstPublished) {
  auto entries = packClient(2);
  auto good = test::MakeTarget(Proto::kFTP);
  auto bad = test::MakeTarget(Proto::kFTP);
  bad.target.Name = "second";
  bad.target.Port = 1;  // nothing listens there
  settings_.Packer.Targets = {good.target, bad.target};
  auto s = Publish(CancelToken(), settings_, entries, reporter_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("second: ")) << s.error().message();
  EXPECT_EQ(test::ReadTree(good.remote), expectedRemote());
}

TEST_F(Publisher, RefusesBeforeConnecting) {
  auto entries = packClient(1);
  struct Case {
    const char* name;
    std::function<void(Target&)> edit;
    std::string error;
  } cases[] = {
      {"no host", [](Target& t) { t.Host.clear(); }, "укажите ftp.1.host и ftp.1.user"},
      {"host with a slash", [](Target& t) { t.Host = "a/b"; }, "укажите ftp.1.host и ftp.1.user"},
      {"no user", [](Target& t) { t.User.clear(); }, "укажите ftp.1.host и ftp.1.user"},
      {"unset variable",
       [](Target& t) {
         t.Password.clear();
         t.PasswordEnv = "KESTRUNE_TEST_UNSET_VARIABLE";
       },
       "не задана переменная окружения KESTRUNE_TEST_UNSET_VARIABLE"},
      {"unknown protocol", [](Target& t) { t.Protocol = "scp"; }, "неизвестный протокол: scp"},
      {"lower-case key prefix",
       [](Target& t) {
         t.Protocol = "sftp";
         t.HostKey = "sha256:abcdefg";
       },
       "для SFTP укажите ftp.1.host_key_sha256"},
      {"no credentials",
       [](Target& t) {
         t.Protocol = "sftp";
         t.HostKey = "SHA256:abc";
         t.Password.clear();
       },
       "для SFTP задайте ftp.1.private_key_file или ftp.1.password_environment_variable"},
      {"no remote folder", [](Target& t) { t.RemoteDirectory.clear(); },
       "задайте ftp.1.remote_archive_directory и ftp.1.remote_manifest_path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = test::MakeTarget(Proto::kFTP);
    c.edit(t.target);
    auto s = publishTo(t, entries);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
    EXPECT_TRUE(test::ReadTree(t.remote).empty());
  }
  settings_.Packer.Targets.clear();
  auto none = Publish(CancelToken(), settings_, entries, reporter_);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("ftp.N.enabled"), std::string::npos);
}

TEST_F(Publisher, ADamagedArchiveStopsPublishingBeforeAnyUpload) {
  auto entries = packClient(2);
  test::WriteFile(out_ / PathFromText(entries[0].Archive), "not the archive");
  auto t = test::MakeTarget(Proto::kFTP);
  auto s = publishTo(t, entries);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "повреждён архив " + entries[0].Path + "; пересоздайте патч");
  EXPECT_TRUE(test::ReadTree(t.remote).empty());
}

TEST(TargetPlan, DefaultsPortsAndBracketsIPv6Hosts) {
  struct Case {
    std::string protocol, host;
    std::int64_t port;
    std::string address;
  } cases[] = {
      {"ftp", "example.org", 0, "example.org:21"},
      {"ftps", "example.org", 0, "example.org:21"},
      {"sftp", "::1", 0, "[::1]:22"},
      {"sftp", "example.org", 2222, "example.org:2222"},
  };
  for (const auto& c : cases) {
    Settings s;
    Target t;
    t.Protocol = c.protocol;
    t.Host = c.host;
    t.Port = c.port;
    t.User = "u";
    t.Password = "p";
    t.HostKey = "SHA256:x";
    s.Packer.Targets = {t};
    auto plan = planTarget(s, s.Packer.Targets[0]);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->address, c.address);
    EXPECT_EQ(plan->number, 1);
  }
}

}  // namespace
}  // namespace kestrune
