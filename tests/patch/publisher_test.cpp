// The publisher against real loopback servers: FTP (pyftpdlib with faults),
// explicit FTPS (vsftpd) and SFTP (OpenSSH).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "core/patch/packer.h"
#include "core/patch/publish_record.h"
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
    std::erase_if(t, [](const auto& f) { return f.first.starts_with(".published/"); });
    return t;
  }
  Result<PublishSummary> publishTo(const test::TestTarget& t,
                                   const CancelToken& token = CancelToken()) {
    settings_.Packer.Targets = {t.target};
    reporter_.Reset(ProgressStage::kPublishing);
    return Publish(token, settings_, reporter_);
  }
  std::vector<Entry> repack() {
    Reporter r;
    auto entries = Pack(CancelToken(), settings_, r);
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().message());
    return entries ? *entries : std::vector<Entry>{};
  }

  test::TempDir dir_;
  std::filesystem::path client_ = dir_ / "client";
  std::filesystem::path out_ = dir_ / "out";
  Settings settings_;
  Reporter reporter_;
};

class PublisherOn : public Publisher, public ::testing::WithParamInterface<Proto> {};

// Both layouts on every protocol: the first publish sends everything, a
// publish after a one-file change sends that file's archive and the list,
// and what the server holds is the output folder.
TEST_P(PublisherOn, SendsOnlyWhatTheTargetLacks) {
  for (const char* layout : {kLayoutPath, kLayoutContent}) {
    SCOPED_TRACE(layout);
    std::filesystem::remove_all(out_);
    std::filesystem::remove_all(client_);
    settings_.Packer.ArchiveLayout = layout;
    packClient();
    auto t = test::MakeTarget(GetParam());
    auto first = publishTo(t);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(test::ReadTree(t.remote), expectedRemote());
    ASSERT_EQ(first->targets.size(), 1u);
    EXPECT_EQ(first->targets[0].counts.uploaded, 6);
    EXPECT_EQ(first->targets[0].counts.skipped, 0);
    auto p = reporter_.SnapshotWithDetails(false).progress;
    EXPECT_EQ(p.Done, p.Total);
    EXPECT_EQ(p.Bytes, p.TotalBytes);

    test::WriteFile(client_ / "dir0" / "file0.bin", "changed content");
    repack();
    auto second = publishTo(t);
    ASSERT_TRUE(second) << second.error().message();
    // By path, the archive was replaced; by content, the old one stays
    // beside the new one, here and in the output folder, until pruning.
    Tree remote = test::ReadTree(t.remote);
    EXPECT_EQ(remote, expectedRemote());
    expectNoTemporaries(remote);
    EXPECT_EQ(second->targets[0].counts.uploaded, 1);
    EXPECT_EQ(second->targets[0].counts.skipped, 5);
    EXPECT_EQ(second->targets[0].counts.files, 1);
    p = reporter_.SnapshotWithDetails(false).progress;
    EXPECT_EQ(p.Changed, 1);
    EXPECT_EQ(p.Skipped, 5);
    EXPECT_EQ(p.Bytes, p.TotalBytes);

    // Nothing changed: only the list goes.
    auto third = publishTo(t);
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(third->targets[0].counts.uploaded, 0);
    EXPECT_EQ(third->targets[0].counts.skipped, 6);
  }
}

TEST_P(PublisherOn, ConnectsTestsAndListsFolders) {
  auto t = test::MakeTarget(GetParam());
  std::filesystem::create_directories(t.remote / "b");
  std::filesystem::create_directories(t.remote / "A");
  std::filesystem::create_directories(t.remote / "c");
  test::WriteFile(t.remote / "file.txt", "x");
  settings_.Packer.Targets = {t.target};
  const Target& target = settings_.Packer.Targets[0];
  ASSERT_TRUE(TestTarget(CancelToken(), settings_, 1));
  auto items = ListRemote(CancelToken(), settings_, target.RemoteDirectory, 1);
  ASSERT_TRUE(items) << items.error().message();
  std::vector<std::string> names;
  for (const auto& i : *items)
    names.push_back(i.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
}

// Folder names in Cyrillic and Greek are ordered as Explorer shows them:
// letter case ignored in every script, and digits as numbers. (A sort by
// bytes with ASCII-only case folding puts "В" before "а" and "Γ" before
// "α".)
TEST(RemoteOrder, FollowsExplorerInEveryScript) {
  std::vector<std::string> names = {"б", "В", "а", "Γ", "β", "α", "file10", "file9", "Ёлка", "ель"};
  std::sort(names.begin(), names.end(), explorerLess);
  auto pos = [&](std::string_view n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_LT(pos("а"), pos("б"));
  EXPECT_LT(pos("б"), pos("В"));
  EXPECT_LT(pos("α"), pos("β"));
  EXPECT_LT(pos("β"), pos("Γ"));
  EXPECT_LT(pos("file9"), pos("file10"));
  EXPECT_LT(pos("ель"), pos("Ёлка"));
}

INSTANTIATE_TEST_SUITE_P(Protocols,
                         PublisherOn,
                         ::testing::Values(Proto::kFTP, Proto::kFTPS, Proto::kSFTP),
                         [](const auto& info) { return std::string(test::ProtoName(info.param)); });

TEST_F(Publisher, PackingWithUploadAfterPackPublishesUnderTheSameLock) {
  settings_.Packer.ArchiveLayout = kLayoutContent;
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
  // Identical files share one content-named archive.
  test::WriteTree(client_, {{"copy/a.txt", "alpha"}});
  settings_.Packer.Targets[0].HostKey = t.target.HostKey;
  auto shared = Pack(CancelToken(), settings_, reporter_);
  ASSERT_TRUE(shared) << shared.error().message();
  ASSERT_EQ(shared->size(), 3u);
  EXPECT_EQ((*shared)[0].Archive, (*shared)[2].Archive);
  EXPECT_TRUE((*shared)[0].Archive.starts_with("objects/"));
  EXPECT_EQ(test::ReadTree(t.remote), expectedRemote());
}

TEST_F(Publisher, SFTPLogsInWithOpenSSHFormatKeys) {
  for (const char* key : {"sftp-client-ed25519", "sftp-client-rsa"}) {
    SCOPED_TRACE(key);
    auto t = test::MakeTarget(Proto::kSFTP);
    t.target.Password.clear();
    t.target.PrivateKey = PathText(test::StateDir() / key);
    settings_.Packer.Targets = {t.target};
    auto s = TestTarget(CancelToken(), settings_, 1);
    EXPECT_TRUE(s) << s.error().message();
  }
}

// The connection test and the folder browser go by the target's number, so
// what they say names that target's own keys, whichever of several it is
// (a copy of the target alone was once reported as the first).
TEST_F(Publisher, TheConnectionTestAndTheBrowserNameTheirOwnTarget) {
  auto good = test::MakeTarget(Proto::kSFTP);
  struct Case {
    const char* what;
    std::function<void(Target&)> spoil;
    std::string message;
  } cases[] = {
      {"no host", [](Target& t) { t.Host.clear(); }, "укажите ftp.3.host и ftp.3.user"},
      {"no host key", [](Target& t) { t.HostKey.clear(); },
       "для SFTP укажите ftp.3.host_key_sha256 сервера (вида SHA256:...)"},
      {"wrong host key",
       [](Target& t) { t.HostKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; },
       "ключ SFTP сервера не совпадает с ftp.3.host_key_sha256: сервер предъявил " +
           good.target.HostKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Target spoilt = good.target;
    c.spoil(spoilt);
    settings_.Packer.Targets = {good.target, good.target, spoilt};
    auto tested = TestTarget(CancelToken(), settings_, 3);
    ASSERT_FALSE(tested);
    EXPECT_NE(tested.error().message().find(c.message), std::string::npos)
        << tested.error().message();
    auto listed = ListRemote(CancelToken(), settings_, good.target.RemoteDirectory, 3);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message().find(c.message), std::string::npos)
        << listed.error().message();
  }
  EXPECT_TRUE(TestTarget(CancelToken(), settings_, 1));
}

TEST_F(Publisher, AWrongHostKeyIsRefusedBeforeAnyUpload) {
  packClient(2);
  auto t = test::MakeTarget(Proto::kSFTP);
  const std::string real = t.target.HostKey;
  t.target.HostKey = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto s = publishTo(t);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("ключ SFTP сервера не совпадает с ftp.1.host_key_sha256: "
                                     "сервер предъявил " +
                                     real),
            std::string::npos)
      << s.error().message();
  EXPECT_TRUE(test::ReadTree(t.remote).empty());
}

TEST_F(Publisher, ARefusedRenameLeavesNoFileUnderAFinalName) {
  packClient(3);
  auto t = test::MakeTarget(Proto::kFTP);
  test::SetFTPFault("rename=refuse");
  auto s = publishTo(t);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("сервер не поддерживает замену через rename: "),
            std::string::npos)
      << s.error().message();
  EXPECT_TRUE(s.error().message().starts_with("ftp-test: ")) << s.error().message();
  // The temporaries were deleted and nothing reached a final name.
  EXPECT_TRUE(test::ReadTree(t.remote).empty());
}

TEST_F(Publisher, OneFailingUploadOfFourAbortsTheTargetWithoutTheList) {
  packClient(12);
  auto t = test::MakeTarget(Proto::kFTP);
  test::SetFTPFault("stor=fail:3");
  auto s = publishTo(t);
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
  packClient(2);
  auto t = test::MakeTarget(Proto::kFTP);
  test::SetFTPFault("stor=stall");
  settings_.Update.TimeoutSeconds = 2;
  auto started = std::chrono::steady_clock::now();
  auto s = publishTo(t);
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
  auto cancelled = publishTo(t, token);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(Errc::kCanceled)) << cancelled.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(test::ReadTree(t.remote).count("link.csv"), 0u);
}

TEST_F(Publisher, AnFTPServerThatRefusesMKDForExistingFoldersStillTakesUploads) {
  packClient(3);
  auto t = test::MakeTarget(Proto::kFTP);
  std::filesystem::create_directories(t.remote / "dir0");
  test::SetFTPFault("mkd=refuse");
  auto s = publishTo(t);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(test::ReadTree(t.remote), expectedRemote());
}

// Archives named by content spread over many folders, most of which exist
// already on a later publish. A refused MKD must not cost a new login per
// folder: the sessions of the publish stay open.
TEST_F(Publisher, FoldersThatExistAlreadyDoNotDropTheFTPSession) {
  settings_.Packer.ArchiveLayout = kLayoutContent;
  settings_.Packer.UploadThreads = 2;
  packClient(16);
  auto t = test::MakeTarget(Proto::kFTP);
  int folders = 0;
  for (const auto& [path, content] : expectedRemote()) {
    if (auto slash = path.rfind('/');
        slash != std::string::npos &&
        std::filesystem::create_directories(t.remote / path.substr(0, slash))) {
      ++folders;
    }
  }
  ASSERT_GE(folders, 8) << "the sample spreads its archives over enough folders";
  test::SetFTPFault("mkd=refuse");
  const auto log = test::ServerStateDir() / "ftp.log";
  const std::size_t before = test::ReadFile(log).size();
  auto s = publishTo(t);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(test::ReadTree(t.remote), expectedRemote());
  const std::string during = test::ReadFile(log).substr(before);
  std::size_t logins = 0;
  for (auto at = during.find("logged in"); at != std::string::npos;
       at = during.find("logged in", at + 1)) {
    ++logins;
  }
  // One session per upload thread, one for the listing and one for the list.
  EXPECT_LE(logins, 4u) << "logins for " << folders << " existing folders";
}

TEST_F(Publisher, ASecondTargetThatFailsLeavesTheFirstPublished) {
  packClient(2);
  auto good = test::MakeTarget(Proto::kFTP);
  auto bad = test::MakeTarget(Proto::kFTP);
  bad.target.Name = "second";
  bad.target.Port = 1;  // nothing listens there
  settings_.Packer.Targets = {good.target, bad.target};
  auto s = Publish(CancelToken(), settings_, reporter_);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("second: ")) << s.error().message();
  EXPECT_EQ(test::ReadTree(good.remote), expectedRemote());
}

TEST_F(Publisher, RefusesBeforeConnecting) {
  packClient(1);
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
       "не задана переменная окружения KESTRUNE_TEST_UNSET_VARIABLE "
       "(ftp.1.password_environment_variable); либо сохраните пароль командой kestrune-cli "
       "passwords set"},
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
       "admin.cfg\" 1 или в поле «Пароль» консоли, либо задайте password_environment_variable "
       "или private_key_file этой цели"},
      {"no FTP password", [](Target& t) { t.Password.clear(); },
       "admin.cfg\" 1 или в поле «Пароль» консоли, либо задайте "
       "ftp.1.password_environment_variable"},
      {"no remote folder", [](Target& t) { t.RemoteDirectory.clear(); },
       "задайте ftp.1.remote_archive_directory и ftp.1.remote_manifest_path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = test::MakeTarget(Proto::kFTP);
    c.edit(t.target);
    auto s = publishTo(t);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
    EXPECT_TRUE(test::ReadTree(t.remote).empty());
  }
  settings_.Packer.Targets.clear();
  auto none = Publish(CancelToken(), settings_, reporter_);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("ftp.N.enabled"), std::string::npos);
}

// A damaged archive is found before it goes anywhere: one of another size
// before any upload, one of the same size before its own.
TEST_F(Publisher, ADamagedArchiveStopsPublishingBeforeItIsSent) {
  auto entries = packClient(2);
  auto t = test::MakeTarget(Proto::kFTP);
  const auto archive = out_ / PathFromText(entries[0].Archive);
  const std::string good = test::ReadFile(archive);
  test::WriteFile(archive, "not the archive");
  auto s = publishTo(t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "повреждён архив " + entries[0].Path + "; пересоздайте патч");
  EXPECT_TRUE(test::ReadTree(t.remote).empty());

  std::string same = good;
  same[same.size() / 2] ^= 0x55;
  test::WriteFile(archive, same);
  s = publishTo(t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "повреждён архив " + entries[0].Path + "; пересоздайте патч");
  EXPECT_TRUE(test::ReadTree(t.remote).empty());
}

// link.csv is read once, under the lock, and exactly what was checked goes
// out: a list edited after packing that names an archive the output lacks
// is refused, and nothing reaches the server.
TEST_F(Publisher, PublishesTheListItCheckedAndNothingElse) {
  auto entries = packClient(2);
  auto t = test::MakeTarget(Proto::kFTP);
  auto list = test::ReadFile(out_ / "link.csv");
  auto edited = entries;
  edited[0].Archive = "missing/never.zip";
  ASSERT_TRUE(SaveManifest(out_ / "link.csv", edited));
  auto s = publishTo(t);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "повреждён архив " + entries[0].Path + "; пересоздайте патч");
  EXPECT_TRUE(test::ReadTree(t.remote).empty());

  test::WriteFile(out_ / "link.csv", list);
  auto ok = publishTo(t);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(test::ReadFile(t.remote / "link.csv"), list);
}

// A switched-off target is worked on only when the administrator names it
// and says so; every enabled target otherwise.
TEST(ChooseTargets, ASwitchedOffTargetNeedsToBeAskedForExplicitly) {
  Settings s;
  Target on, off;
  on.Enabled = true;
  off.Enabled = false;
  for (Target* t : {&on, &off}) {
    t->RemoteDirectory = "/a";
    t->RemoteManifest = "/a/link.csv";
  }
  s.Packer.Targets = {on, off, on};
  EXPECT_EQ(ChooseTargets(s, {}).value_or(std::vector<int>{}), (std::vector<int>{1, 3}));
  EXPECT_EQ(ChooseTargets(s, {3, false}).value_or(std::vector<int>{}), std::vector<int>{3});
  auto refused = ChooseTargets(s, {2, false});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("ftp.2 выключена"), std::string::npos)
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("--include-disabled"), std::string::npos);
  EXPECT_EQ(ChooseTargets(s, {2, true}).value_or(std::vector<int>{}), std::vector<int>{2});
  auto missing = ChooseTargets(s, {4, true});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "нет цели публикации ftp.4 в admin.cfg");
}

// What an interrupted publish leaves is gone after the next one: upload
// temporaries next to archives and the list, those recorded in the
// journal (in a folder the new publish has no reason to look at), and an
// old list set aside by a replacement that stopped half way goes back
// first (players read it).
TEST_P(PublisherOn, TheNextPublishRemovesWhatAnInterruptedOneLeft) {
  settings_.Packer.ArchiveLayout = kLayoutContent;
  auto entries = packClient(2);
  auto t = test::MakeTarget(GetParam());
  ASSERT_TRUE(publishTo(t));
  const std::string list = test::ReadFile(t.remote / "link.csv");
  const std::string nonce = "0123456789abcdef";
  // Folders the server made (its user may delete in them): the one of the
  // archive that stays, and the one of the archive the next list drops.
  const std::string kept = PathText(PathFromText(entries[1].Archive).parent_path());
  const std::string dropped = PathText(PathFromText(entries[0].Archive).parent_path());
  test::WriteFile(t.remote / PathFromText(kept) / PathFromText("x.zip.upload-" + nonce), "half");
  test::WriteFile(t.remote / PathFromText("link.csv.upload-" + nonce), "half a list");
  test::WriteFile(t.remote / PathFromText(dropped) / PathFromText("y.zip.upload-" + nonce), "half");
  std::filesystem::rename(t.remote / "link.csv",
                          t.remote / PathFromText("link.csv.replaced-" + nonce));
  // The journal names the temporary in a folder the next publish has no
  // archive in, so no listing finds it.
  settings_.Packer.Targets = {t.target};
  std::string droppedRemote = dropped;
  std::replace(droppedRemote.begin(), droppedRemote.end(), '\\', '/');
  {
    temporaryJournal killed(temporaryJournalFile(out_, t.target));
    killed.Record(objectPath(t.target, droppedRemote + "/y.zip.upload-" + nonce), true);
  }

  // Tidy alone: the aside list is back under its name, the temporaries gone.
  auto fs = connectTarget(CancelToken(), settings_, 1);
  ASSERT_TRUE(fs) << fs.error().message();
  auto listing = (*fs)->ListDir(t.target.RemoteDirectory);
  ASSERT_TRUE(listing) << listing.error().message();
  ASSERT_TRUE((*fs)->Tidy(t.target.RemoteDirectory, *listing));
  (*fs)->Close();
  EXPECT_EQ(test::ReadFile(t.remote / "link.csv"), list);
  EXPECT_FALSE(std::filesystem::exists(t.remote / PathFromText("link.csv.upload-" + nonce)));

  test::WriteFile(client_ / "dir0" / "file0.bin", "changed");
  repack();
  auto again = publishTo(t);
  ASSERT_TRUE(again) << again.error().message();
  Tree remote = test::ReadTree(t.remote);
  expectNoTemporaries(remote);
  EXPECT_EQ(remote["link.csv"], test::ReadFile(out_ / "link.csv"));
  EXPECT_FALSE(std::filesystem::exists(t.remote / PathFromText(dropped) /
                                       PathFromText("y.zip.upload-" + nonce)));
  temporaryJournal journal(temporaryJournalFile(out_, t.target));
  EXPECT_TRUE(journal.Pending().value_or(std::vector<std::string>{"?"}).empty());
}

// A server without OpenSSH's POSIX rename (here one that lists it and
// refuses it): the old list steps aside for the new one and is removed
// only once the new one is in place.
TEST_F(Publisher, WithoutPOSIXRenameTheOldListStepsAside) {
  settings_.Packer.ArchiveLayout = kLayoutContent;
  packClient(2);
  auto t = test::MakeTarget(Proto::kSFTP);
  t.target.Port = test::ServerPort("sftp-plain");
  ASSERT_NE(t.target.Port, 0);
  ASSERT_TRUE(publishTo(t));
  test::WriteFile(client_ / "dir0" / "file0.bin", "changed");
  repack();
  auto again = publishTo(t);
  ASSERT_TRUE(again) << again.error().message();
  Tree remote = test::ReadTree(t.remote);
  EXPECT_EQ(remote["link.csv"], test::ReadFile(out_ / "link.csv"));
  expectNoTemporaries(remote);
}

// A stopped or failed upload of the list leaves no temporary of it.
TEST_F(Publisher, AStoppedListUploadLeavesNoTemporary) {
  settings_.Packer.ArchiveLayout = kLayoutContent;
  packClient(2);
  auto t = test::MakeTarget(Proto::kFTP);
  ASSERT_TRUE(publishTo(t));
  test::WriteFile(client_ / "dir1" / "file1.bin", "new");
  repack();
  // The archive goes, then the list's upload stalls until it is stopped.
  test::SetFTPFault("stor=stall:link.csv");
  settings_.Update.TimeoutSeconds = 60;
  CancelToken token;
  std::thread canceller([&] {
    Sleep(2500);
    token.Cancel();
  });
  auto s = publishTo(t, token);
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(Errc::kCanceled)) << s.error().message();
  test::SetFTPFault("");
  Tree remote = test::ReadTree(t.remote);
  expectNoTemporaries(remote);
  EXPECT_NE(remote["link.csv"], test::ReadFile(out_ / "link.csv")) << "the old list stays";
}

// A connection that breaks under a transfer or a rename says so, not that
// the server cannot rename or that a write failed with code 0.
TEST_F(Publisher, ALostConnectionIsReportedAsLost) {
  for (const char* fault : {"stor=drop:1", "rename=drop"}) {
    SCOPED_TRACE(fault);
    packClient(2);
    auto t = test::MakeTarget(Proto::kFTP);
    settings_.Packer.UploadThreads = 1;
    test::SetFTPFault(fault);
    auto s = publishTo(t);
    test::SetFTPFault("");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "ftp-test: соединение с сервером потеряно");
    EXPECT_TRUE(s.error().Is(Errc::kConnect));
  }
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
    auto plan = planTarget(s, 1);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->address, c.address);
    EXPECT_EQ(plan->number, 1);
  }
}

}  // namespace
}  // namespace kestrune
