// The stored publish passwords: protected with DPAPI in a per-admin.cfg file
// under AppData, matched by protocol, host, port and user.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include "core/base/utf.h"
#include "core/patch/secrets.h"
#include "core/platform/digest.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

class Secrets : public ::testing::Test {
 protected:
  // GetEnvironmentVariableW returns the length without the terminator when the value fits, and the
  // size it would need when it does not. A result of 0 or of 4096 and above therefore leaves
  // saved_ empty.
  void SetUp() override {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(L"AppData", buf, 4096);
    if (n > 0 && n < 4096)
      saved_ = std::wstring(buf, n);
    // The store's folder is derived from AppData, so pointing it at the temporary directory keeps
    // every test's store inside dir_ and away from the real profile.
    SetEnvironmentVariableW(L"AppData", dir_.path().c_str());
    settings_.File = PathText(dir_ / "admin.cfg");
    settings_.Packer.Targets = {target("sftp", "a.example", 22, "deploy", "pw-one"),
                                target("ftp", "b.example", 21, "upload", "pw-two")};
  }
  void TearDown() override {
    // A null value deletes the variable, so a run that started with no AppData also ends with
    // none.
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
  // Settings is taken by value, so the caller's passwords stay untouched. Every password is first
  // set to "unsaved". With a store present, a target with no stored entry comes back empty, as in
  // the port-2222 case. A surviving "unsaved" would show that loadSecrets never wrote that target.
  std::vector<std::string> loaded(Settings s) {
    for (auto& t : s.Packer.Targets)
      t.Password = "unsaved";
    auto r = loadSecrets(s);
    // EXPECT rather than ASSERT, because this helper returns a value. error() is read only when r
    // failed.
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
  // The store lives in a folder under AppData, not beside admin.cfg.
  EXPECT_EQ(path->parent_path(), dir_ / "Torvalemphira");
  const std::string name = PathText(path->filename());
  // The file name takes the first 24 hex digits of the SHA-256 of the admin.cfg path text, so each
  // admin.cfg has its own store.
  EXPECT_EQ(name, "credentials-" + SHA256Hex(settings_.File).substr(0, 24) + ".bin");
  const std::string stored = test::ReadFile(*path);
  EXPECT_EQ(stored.find("pw-one"), std::string::npos);
  EXPECT_EQ(stored.find("pw-two"), std::string::npos);
  // The host is not readable either, so the keys themselves are protected, not only the passwords.
  EXPECT_EQ(stored.find("a.example"), std::string::npos);
  EXPECT_EQ(loaded(settings_), (std::vector<std::string>{"pw-one", "pw-two"}));
}

TEST_F(Secrets, KeysFollowTheTargetAndSharedKeysShareAPassword) {
  ASSERT_TRUE(saveSecrets(settings_));
  Settings moved = settings_;
  // The port is part of the key, so target 0 now misses. With a store present it comes back empty
  // rather than unsaved.
  moved.Packer.Targets[0].Port = 2222;  // another key: nothing stored for it
  EXPECT_EQ(loaded(moved), (std::vector<std::string>{"", "pw-two"}));

  Settings twins = settings_;
  twins.Packer.Targets.push_back(twins.Packer.Targets[1]);
  // Targets 1 and 2 share one key. Saving keeps the later password, so loading gives it to both.
  twins.Packer.Targets[2].Password = "pw-later";  // the later target wins
  ASSERT_TRUE(saveSecrets(twins));
  EXPECT_EQ(loaded(twins), (std::vector<std::string>{"pw-one", "pw-later", "pw-later"}));

  // The store is rewritten from the current targets only.
  moved.Packer.Targets[0].Password = "pw-moved";
  ASSERT_TRUE(saveSecrets(moved));
  // Saving `moved` wrote only sftp a.example:2222 and ftp b.example:21. The original port-22 key
  // is gone, so settings_' first target now loads "".
  EXPECT_EQ(loaded(settings_), (std::vector<std::string>{"", "pw-two"}));
}

TEST_F(Secrets, NoStoreLeavesPasswordsAndAnotherPathTextUsesAnotherFile) {
  Settings s = settings_;
  ASSERT_TRUE(loadSecrets(s));
  // Without a store, loading succeeds and leaves the passwords as they were.
  EXPECT_EQ(s.Packer.Targets[0].Password, "pw-one");
  ASSERT_TRUE(saveSecrets(settings_));
  Settings other = settings_;
  // Only the letter case differs. The name is hashed from the path text, not from the file it
  // opens, so it yields another store.
  other.File = PathText(dir_ / "ADMIN.cfg");
  EXPECT_NE(*secretPath(other), *secretPath(settings_));
}

TEST_F(Secrets, AnUnreadableStoreIsSetAsideNotOverwritten) {
  auto path = secretPath(settings_);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  // Two kinds of junk: bytes that cryptData never produced, and data that cryptData did protect
  // but whose content is not a store.
  for (const std::string& junk : {std::string("not protected data"), *cryptData("[1,2]", true)}) {
    SCOPED_TRACE(junk.size());
    test::WriteFile(*path, junk);
    Settings s = settings_;
    auto r = loadSecrets(s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("сохранённые пароли не читаются; файл отложен как "),
              std::string::npos)
        << r.error().message();
    // The unreadable file is renamed aside, not deleted. The loop below finds a ".unreadable-"
    // sibling holding the same bytes.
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
    // Once it is set aside, the next save writes a fresh store in its place.
    EXPECT_EQ(loaded(settings_), (std::vector<std::string>{"pw-one", "pw-two"}));
    // Each round starts without a store. The first round's set-aside copy remains, so `found` also
    // checks the contents.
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
  // Exactly one set-aside copy holds these bytes. The save moved the store once and did not also
  // copy it.
  EXPECT_EQ(aside, 1);

  test::WriteFile(*path, junk);
  // A share mode of 0 holds the file exclusively, so it cannot be renamed aside while open.
  HANDLE held = CreateFileW(path->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto refused = saveSecrets(settings_);
  // Closed before the ASSERT, so a failing check cannot leave the file locked for later tests.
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
  // Bytes 0xFF and 0xFE never occur in UTF-8.
  bad.Packer.Targets[1].Password = std::string("pass\xff\xfe", 6);
  auto r = saveSecrets(bad);
  ASSERT_FALSE(r);
  // ftp.2 is the second target, numbered from 1.
  EXPECT_EQ(r.error().message(), "пароль ftp.2 не является текстом UTF-8; ничего не сохранено");
  // The refusal happens before anything is written, so the other target's password is not saved
  // either.
  EXPECT_EQ(test::ReadFile(*path), before);
}

// An edit of admin.cfg that did not load the passwords (config save) carries
// them along: a target's password follows it to its new protocol, host, port
// or user; a removed target's goes, unless another target shares its key.
TEST_F(Secrets, StoredPasswordsFollowTheirTargetThroughAnEdit) {
  // `rewritten` tells whether the store's bytes must change after the move.
  struct Case {
    const char* name;
    std::function<void(std::vector<Target>&)> edit;
    bool removeFirst;                 // the edit removed target 1 (the moves say so)
    std::vector<std::string> after;   // the edited targets' passwords
    std::vector<std::string> before;  // what the old keys still find
    bool rewritten;
  } cases[] = {
      {"protocol",
       [](auto& t) { t[0].Protocol = "ftps"; },
       false,
       {"pw-one", "pw-two"},
       {"", "pw-two"},
       true},
      {"host",
       [](auto& t) { t[0].Host = "c.example"; },
       false,
       {"pw-one", "pw-two"},
       {"", "pw-two"},
       true},
      {"port",
       [](auto& t) { t[1].Port = 2121; },
       false,
       {"pw-one", "pw-two"},
       {"pw-one", ""},
       true},
      {"user",
       [](auto& t) { t[1].User = "release"; },
       false,
       {"pw-one", "pw-two"},
       {"pw-one", ""},
       true},
      {"all four",
       [](auto& t) { t[0] = target("ftp", "d.example", 990, "other", ""); },
       false,
       {"pw-one", "pw-two"},
       {"", "pw-two"},
       true},
      // ftp.1 takes ftp.2's details and the other way round: each number
      // keeps its own password.
      {"details swapped",
       [](auto& t) { std::swap(t[0], t[1]); },
       false,
       {"pw-one", "pw-two"},
       {"pw-two", "pw-one"},
       true},
      {"unchanged",
       [](auto& t) { t[0].Name = "renamed"; },
       false,
       {"pw-one", "pw-two"},
       {"pw-one", "pw-two"},
       false},
      {"removed", [](auto& t) { t.erase(t.begin()); }, true, {"pw-two"}, {"", "pw-two"}, true},
      {"removed with a twin",
       [](auto& t) {
         // A copy of target 0 is appended and the original is erased. Its key lives on at index 1,
         // so nothing is dropped or rewritten.
         t.push_back(t[0]);
         t.erase(t.begin());
       },
       true,
       {"pw-two", "pw-one"},
       {"pw-one", "pw-two"},
       false},
  };
  // Computed once: settings_.File never changes across the cases.
  auto path = secretPath(settings_);
  ASSERT_TRUE(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh store holding the fixture's two passwords.
    std::filesystem::remove(*path);
    ASSERT_TRUE(saveSecrets(settings_));
    const std::string stored = test::ReadFile(*path);
    Settings before = settings_;
    for (auto& t : before.Packer.Targets)
      t.Password.clear();  // as config save reads admin.cfg: no passwords
    Settings after = before;
    c.edit(after.Packer.Targets);
    std::vector<SecretMove> moves;
    // For removals the moves are built by hand. In "removed with a twin" (two targets before, two
    // after) they are: old key 0 to "", old key 1 to after[0]'s key (itself), and "" to after[1]'s
    // key, which is old key 0 again.
    if (c.removeFirst) {
      moves.push_back({secretKey(before.Packer.Targets[0]), ""});
      for (std::size_t i = 1; i < before.Packer.Targets.size(); ++i)
        moves.push_back(
            {secretKey(before.Packer.Targets[i]), secretKey(after.Packer.Targets[i - 1])});
      for (std::size_t i = before.Packer.Targets.size() - 1; i < after.Packer.Targets.size(); ++i)
        moves.push_back({"", secretKey(after.Packer.Targets[i])});
    } else {
      // For "details swapped" the moves trade the two keys. The old sftp a.example key then finds
      // pw-two, and the old ftp key finds pw-one.
      moves = SecretMoves(before, after);
    }
    auto moved = moveSecrets(after, moves);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(loaded(after), c.after);
    // Loading with the old targets shows which old keys still hold a password after the move.
    EXPECT_EQ(loaded(before), c.before);
    EXPECT_EQ(test::ReadFile(*path) != stored, c.rewritten);
  }
  // Without a store there is nothing to move, and none is created.
  std::filesystem::remove(*path);
  Settings after = settings_;
  after.Packer.Targets[0].Port = 2222;
  ASSERT_TRUE(moveSecrets(after, SecretMoves(settings_, after)));
  // With no store, moveSecrets succeeds without creating one.
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(Secrets, WithoutAppDataThereIsNoStore) {
  SetEnvironmentVariableW(L"AppData", nullptr);
  EXPECT_FALSE(secretPath(settings_));
  EXPECT_FALSE(saveSecrets(settings_));
  // cryptData does not depend on AppData: protecting an empty string still succeeds and gives an
  // empty result.
  EXPECT_TRUE(cryptData("", true).value().empty());
}

}  // namespace
}  // namespace kestrune
