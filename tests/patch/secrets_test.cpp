// The stored publish passwords: protected with DPAPI in a per-admin.cfg file
// under AppData, matched by protocol, host, port and user.
#include <gtest/gtest.h>

#include <windows.h>

#include "core/base/utf.h"
#include "core/patch/secrets.h"
#include "core/platform/digest.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(L"AppData", buf, 4096);
    if (n > 0 && n < 4096)
      saved_ = std::wstring(buf, n);
    SetEnvironmentVariableW(L"AppData", dir_.path().c_str());
    settings_.File = PathText(dir_ / "admin.cfg");
    settings_.Packer.Targets = {target("sftp", "a.example", 22, "deploy", "pw-one"),
                                target("ftp", "b.example", 21, "upload", "pw-two")};
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"AppData", saved_ ? saved_->c_str() : nullptr);
  }
  static Target target(std::string protocol,
                       std::string host,
                       std::int64_t port,
                       std::string user,
                       std::string password) {
    Target t;
    t.Protocol = std::move(protocol);
    t.Host = std::move(host);
    t.Port = port;
    t.User = std::move(user);
    t.Password = std::move(password);
    return t;
  }
  std::vector<std::string> loaded(Settings s) {
    for (auto& t : s.Packer.Targets)
      t.Password = "unsaved";
    auto r = loadSecrets(s);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    std::vector<std::string> out;
    for (const auto& t : s.Packer.Targets)
      out.push_back(t.Password);
    return out;
  }

  test::TempDir dir_;
  std::optional<std::wstring> saved_;
  Settings settings_;
};

TEST_F(Secrets, RoundTripWithoutAnyPasswordInTheClear) {
  ASSERT_TRUE(saveSecrets(settings_));
  auto path = secretPath(settings_);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), dir_ / "Torvalemphira");
  const std::string name = PathText(path->filename());
  EXPECT_EQ(name, "credentials-" + SHA256Hex(settings_.File).substr(0, 24) + ".bin");
  const std::string stored = test::ReadFile(*path);
  EXPECT_EQ(stored.find("pw-one"), std::string::npos);
  EXPECT_EQ(stored.find("pw-two"), std::string::npos);
  EXPECT_EQ(stored.find("a.example"), std::string::npos);
  EXPECT_EQ(loaded(settings_), (std::vector<std::string>{"pw-one", "pw-two"}));
}

TEST_F(Secrets, KeysFollowTheTargetAndSharedKeysShareAPassword) {
  ASSERT_TRUE(saveSecrets(settings_));
  Settings moved = settings_;
  moved.Packer.Targets[0].Port = 2222;  // another key: nothing stored for it
  EXPECT_EQ(loaded(moved), (std::vector<std::string>{"", "pw-two"}));

  Settings twins = settings_;
  twins.Packer.Targets.push_back(twins.Packer.Targets[1]);
  twins.Packer.Targets[2].Password = "pw-later";  // the later target wins
  ASSERT_TRUE(saveSecrets(twins));
  EXPECT_EQ(loaded(twins), (std::vector<std::string>{"pw-one", "pw-later", "pw-later"}));

  // The store is rewritten from the current targets only.
  moved.Packer.Targets[0].Password = "pw-moved";
  ASSERT_TRUE(saveSecrets(moved));
  EXPECT_EQ(loaded(settings_), (std::vector<std::string>{"", "pw-two"}));
}

TEST_F(Secrets, NoStoreLeavesPasswordsAndAnotherPathTextUsesAnotherFile) {
  Settings s = settings_;
  ASSERT_TRUE(loadSecrets(s));
  EXPECT_EQ(s.Packer.Targets[0].Password, "pw-one");
  ASSERT_TRUE(saveSecrets(settings_));
  Settings other = settings_;
  other.File = PathText(dir_ / "ADMIN.cfg");
  EXPECT_NE(*secretPath(other), *secretPath(settings_));
}

TEST_F(Secrets, AnUnreadableStoreIsSetAsideNotOverwritten) {
  auto path = secretPath(settings_);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  for (const std::string& junk : {std::string("not protected data"), *cryptData("[1,2]", true)}) {
    SCOPED_TRACE(junk.size());
    test::WriteFile(*path, junk);
    Settings s = settings_;
    auto r = loadSecrets(s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("сохранённые пароли не читаются; файл отложен как "),
              std::string::npos)
        << r.error().message();
    EXPECT_FALSE(std::filesystem::exists(*path));
    bool found = false;
    for (const auto& it : std::filesystem::directory_iterator(path->parent_path())) {
      if (PathText(it.path().filename()).find(".unreadable-") != std::string::npos &&
          test::ReadFile(it.path()) == junk) {
        found = true;
      }
    }
    EXPECT_TRUE(found);
    ASSERT_TRUE(saveSecrets(settings_));
    EXPECT_EQ(loaded(settings_), (std::vector<std::string>{"pw-one", "pw-two"}));
    std::filesystem::remove(*path);
  }
}

// Saving never overwrites a store this user cannot read: it is set aside
// first, and when even that is impossible (the file is held open), nothing
// is saved.
TEST_F(Secrets, SavingSetsAnUnreadableStoreAsideOrRefuses) {
  auto path = secretPath(settings_);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  const std::string junk = "another user's passwords";
  test::WriteFile(*path, junk);
  ASSERT_TRUE(saveSecrets(settings_));
  EXPECT_EQ(loaded(settings_), (std::vector<std::string>{"pw-one", "pw-two"}));
  int aside = 0;
  for (const auto& it : std::filesystem::directory_iterator(path->parent_path())) {
    if (PathText(it.path().filename()).find(".unreadable-") != std::string::npos &&
        test::ReadFile(it.path()) == junk) {
      ++aside;
    }
  }
  EXPECT_EQ(aside, 1);

  test::WriteFile(*path, junk);
  HANDLE held = CreateFileW(path->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto refused = saveSecrets(settings_);
  CloseHandle(held);
  ASSERT_FALSE(refused);
  EXPECT_EQ(test::ReadFile(*path), junk) << "the store that could not be read was overwritten";
}

// A password is stored exactly as given or not at all.
TEST_F(Secrets, APasswordThatIsNotUTF8IsRefused) {
  ASSERT_TRUE(saveSecrets(settings_));
  auto path = secretPath(settings_);
  const std::string before = test::ReadFile(*path);
  Settings bad = settings_;
  bad.Packer.Targets[1].Password = std::string("pass\xff\xfe", 6);
  auto r = saveSecrets(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "пароль ftp.2 не является текстом UTF-8; ничего не сохранено");
  EXPECT_EQ(test::ReadFile(*path), before);
}

TEST_F(Secrets, WithoutAppDataThereIsNoStore) {
  SetEnvironmentVariableW(L"AppData", nullptr);
  EXPECT_FALSE(secretPath(settings_));
  EXPECT_FALSE(saveSecrets(settings_));
  EXPECT_TRUE(cryptData("", true).value().empty());
}

}  // namespace
}  // namespace kestrune
