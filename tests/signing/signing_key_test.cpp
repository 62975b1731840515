/*
 * Tests the per-user signing store and release signatures through a fixture. The fixture points
 * the AppData variable at one temporary folder and places the settings file in another. store
 * generates a key, saves a store holding only that key and returns it. check verifies a file
 * against its signature using that key's public half and returns the parsed release. The tests
 * cover sealing, setting an unreadable store aside, serial and expiry rules, and launcher keys.
 */
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/signing/signing_key.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

class SigningKeyTest : public testing::Test {
 protected:
  // The settings file is placed inside dir_, so the store path is derived from a known File value.
  SigningKeyTest() { settings_.File = PathText(dir_ / "admin.cfg"); }
  SecretKey store() {
    auto key = GenerateSigningKey();
    EXPECT_TRUE(key);
    SigningStore s;
    s.key = *key;
    EXPECT_TRUE(SaveSigningStore(settings_, s));
    return *key;
  }
  CheckedRelease check(const std::filesystem::path& file, const SecretKey& key) {
    const PublicKey keys[] = {key.Public()};
    auto r = CheckSignedFile(test::ReadFile(file), test::ReadFile(signaturePath(file)), keys,
                             "link.csv", 0, TimestampNow());
    EXPECT_TRUE(r) << r.error().message();
    // After the expectation records a failure, an empty CheckedRelease is returned so the caller
    // can keep going on default fields.
    return r ? *r : CheckedRelease{};
  }

  test::TempDir dir_;
  test::TempDir appData_;
  // Members are built in declaration order, so appData_ exists before env_ reads its path. They
  // are destroyed in reverse, so the variable is restored before that folder goes.
  test::ScopedEnv env_{L"AppData", appData_.path().wstring()};
  Settings settings_ = Defaults();
};

// The store is sealed: neither the key nor its base64 form is on disk, and
// it reads back for the same user.
TEST_F(SigningKeyTest, StoreIsSealedAndReadsBack) {
  const SecretKey key = store();
  auto path = signingStorePath(settings_);
  ASSERT_TRUE(path);
  // The store sits in a fixed folder under AppData, not beside admin.cfg.
  EXPECT_EQ(path->parent_path(), appData_.path() / "Torvalemphira");
  const std::string disk = test::ReadFile(*path);
  // Neither the 32 raw key bytes nor 40 characters of the key file text after its first newline
  // may appear in the stored bytes.
  const std::string raw(reinterpret_cast<const char*>(key.key.data()), 32);
  EXPECT_EQ(disk.find(raw), std::string::npos);
  auto text = SecretKeyFileText(key, "");
  ASSERT_TRUE(text);
  const std::string line = text->substr(text->find('\n') + 1, 40);
  EXPECT_EQ(disk.find(line), std::string::npos);

  auto back = LoadSigningStore(settings_);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(back->key);
  EXPECT_EQ(back->key->key, key.key);
  EXPECT_EQ(back->TrailerKeys(), std::vector<PublicKey>{key.Public()});
}

TEST_F(SigningKeyTest, UnreadableStoreIsSetAsideNotOverwritten) {
  auto path = signingStorePath(settings_);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  test::WriteFile(*path, "not sealed");
  auto r = LoadSigningStore(settings_);
  ASSERT_FALSE(r);
  // The store that could not be read is renamed with an .unreadable- marker, and the error names
  // it. The original path is gone, and exactly one file in the folder still holds the old bytes.
  EXPECT_NE(r.error().message().find(".unreadable-"), std::string::npos) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(*path));
  int aside = 0;
  for (auto& e : std::filesystem::directory_iterator(path->parent_path()))
    aside += test::ReadFile(e.path()) == "not sealed";
  EXPECT_EQ(aside, 1);
}

// Serials grow with every signature and never fall below the clock, so a
// second machine signing later still counts upward; an expiry follows the
// configured lifetime.
TEST_F(SigningKeyTest, SignReleaseFileCountsUpAndExpires) {
  const auto list = dir_ / "link.csv";
  test::WriteFile(list, "relativePath,hash\n");
  // Without a key, refresh reports false and writes no signature.
  auto none = RefreshReleaseSignature(settings_, list, "link.csv");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(signaturePath(list)));

  const SecretKey key = store();
  const std::int64_t now = TimestampNow().UnixSeconds();
  ASSERT_TRUE(*RefreshReleaseSignature(settings_, list, "link.csv"));
  const auto first = check(list, key);
  // The first serial is at least the clock in seconds, and there is no expiry by default. A second
  // signing adds exactly one.
  EXPECT_GE(first.comment.serial, now);
  EXPECT_FALSE(first.comment.expires);
  ASSERT_TRUE(*SignReleaseFile(settings_, list, "link.csv"));
  EXPECT_EQ(check(list, key).comment.serial, first.comment.serial + 1);

  auto s = LoadSigningStore(settings_);
  ASSERT_TRUE(s);
  s->validDays = 30;
  // With lastSerial ahead of the clock, the next serial is lastSerial + 1 rather than the clock.
  // validDays 30 puts expiry 30 × 86400 seconds after now, with a 600-second margin for run time.
  s->lastSerial = now + 1000;
  ASSERT_TRUE(SaveSigningStore(settings_, *s));
  ASSERT_TRUE(*SignReleaseFile(settings_, list, "link.csv"));
  const auto third = check(list, key);
  EXPECT_EQ(third.comment.serial, now + 1001);
  ASSERT_TRUE(third.comment.expires);
  const std::int64_t lifetime = third.comment.expires->UnixSeconds() - now;
  EXPECT_GE(lifetime, 30 * 86400);
  EXPECT_LT(lifetime, 30 * 86400 + 600);

  // A key dropped from the store: the next refresh removes the stale
  // signature instead of leaving it beside a changed file.
  ASSERT_TRUE(SaveSigningStore(settings_, SigningStore{}));
  test::WriteFile(list, "relativePath,hash,size\n");
  // With the key gone, refresh returns false and deletes the signature that no longer matches the
  // changed file.
  ASSERT_FALSE(*RefreshReleaseSignature(settings_, list, "link.csv"));
  EXPECT_FALSE(std::filesystem::exists(signaturePath(list)));
}

TEST_F(SigningKeyTest, LauncherKeysReplaceTheSigningKeysOwn) {
  const SecretKey key = store();
  auto next = GenerateSigningKey();
  ASSERT_TRUE(next);
  auto s = LoadSigningStore(settings_);
  ASSERT_TRUE(s);
  // Launcher keys saved in the store take the place of the key's own public half in TrailerKeys,
  // in the given order.
  s->launcherKeys = {next->Public(), key.Public()};
  ASSERT_TRUE(SaveSigningStore(settings_, *s));
  auto back = LoadSigningStore(settings_);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->TrailerKeys(), (std::vector<PublicKey>{next->Public(), key.Public()}));
}

}  // namespace
}  // namespace kestrune
