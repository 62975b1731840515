// A player launcher that carries release keys takes only sets.cfg whose
// signature passes, from plain HTTP mirrors of the loopback server.
#include <gtest/gtest.h>

#include "core/base/utf.h"
#include "core/net/remote_settings.h"
#include "core/net/signed_fetch.h"
#include "core/platform/digest.h"
#include "core/platform/files.h"
#include "core/platform/release_signature.h"
#include "tests/launcher/mirror_fixture.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

class SignedSettings : public testing::Test {
 protected:
  SignedSettings() {
    auto k = GenerateSigningKey();
    EXPECT_TRUE(k);
    key_ = *k;
    auto o = GenerateSigningKey();
    EXPECT_TRUE(o);
    other_ = *o;
  }

  // sets.cfg and its signature with the given serial, as published.
  std::string sign(const std::string& text,
                   std::int64_t serial,
                   const SecretKey* by = nullptr,
                   std::string name = "sets.cfg",
                   std::optional<Timestamp> expires = std::nullopt) {
    ReleaseComment c{serial, std::move(name), SHA256Hex(text), expires};
    auto sig = SignData(by ? *by : key_, text, FormatReleaseComment(c), "test");
    EXPECT_TRUE(sig);
    return *sig;
  }
  void publish(const std::string& file, const std::string& text, const std::string& sig) {
    mirror_.Put(file, text);
    mirror_.Put(file + ".minisig", sig);
  }
  Result<RemoteSettings> load(const std::vector<std::string>& urls) {
    const PublicKey keys[] = {key_.Public()};
    return LoadLauncherSettingsFromURLs(token_, urls, exe_, profile_, false, keys);
  }
  std::int64_t remembered() {
    return acceptedSerial(profile_ / PathFromText(kSerialMemoryName), "sets.cfg");
  }

  SecretKey key_, other_;
  test::LocalAppData local_;
  test::Mirror mirror_;
  CancelToken token_;
  std::filesystem::path exe_ = local_.path() / L"game" / L"Kestrune.exe";
  std::filesystem::path profile_ = local_.path() / L"profile";
};

// Over plain HTTP a signed sets.cfg vouches for the launcher release it
// announces; its serial and signature are kept with the last good copy.
TEST_F(SignedSettings, AcceptedOverPlainHTTPAndRemembered) {
  const std::string text = test::SetsCfg("Signed");
  publish("sets.cfg", text, sign(text, 20));
  auto r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->settings.Title, "Signed");
  EXPECT_TRUE(r->settings.SelfUpdate.Verified) << "signed settings over http://";
  EXPECT_FALSE(r->settings.Trust.Expired);
  EXPECT_EQ(r->settings.Trust.Keys.size(), 1u);
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_EQ(remembered(), 20);
  EXPECT_EQ(test::ReadFile(profile_ / L"sets.cfg"), text);
  EXPECT_TRUE(std::filesystem::exists(profile_ / L"sets.cfg.minisig"));
}

// Each refusal is a failed mirror: the second mirror's good copy wins.
TEST_F(SignedSettings, EachBadSignatureCountsAsAFailedMirror) {
  const std::string good = test::SetsCfg("Good");
  publish("good.cfg", good, sign(good, 30));
  const std::string evil = test::SetsCfg("Evil", "launcher_version=9\n");
  struct Case {
    const char* what;
    std::string text, sig;
  } cases[] = {
      {"unknown key", evil, sign(evil, 31, &other_)},
      {"signature of link.csv", evil, sign(evil, 31, nullptr, "link.csv")},
      {"changed after signing", evil, sign(good, 31)},
      {"no signature", evil, ""},
      {"replayed older serial", evil, sign(evil, 29)},
  };
  // The memory starts at the serial of the good copy.
  ASSERT_TRUE(load({mirror_.URL("good.cfg")}));
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "evil" + std::to_string(++n) + ".cfg";
    mirror_.Put(name, c.text);
    if (!c.sig.empty())
      mirror_.Put(name + ".minisig", c.sig);
    auto r = load({mirror_.URL(name), mirror_.URL("good.cfg")});
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(r->settings.Title, "Good") << c.what;
    auto only = load({mirror_.URL(name)});
    ASSERT_TRUE(only) << c.what << ": the last good copy stays";
    EXPECT_EQ(only->settings.Title, "Good") << c.what;
    EXPECT_FALSE(only->settings.SelfUpdate.Verified) << c.what;
    ASSERT_EQ(only->warnings.size(), 1u) << c.what;
    EXPECT_EQ(only->warnings[0], kUsingVerifiedSettingsText) << c.what;
  }
  EXPECT_EQ(remembered(), 30);
}

TEST_F(SignedSettings, NothingVerifiesAndNoGoodCopyFails) {
  const std::string evil = test::SetsCfg("Evil");
  publish("sets.cfg", evil, sign(evil, 5, &other_));
  auto r = load({mirror_.URL("sets.cfg")});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(kUnknownKeyText), std::string::npos) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(profile_ / L"sets.cfg"));

  // A copy an unsigned launcher saved in the same profile is not a good one.
  std::filesystem::create_directories(profile_);
  test::WriteFile(profile_ / L"sets.cfg", test::SetsCfg("Saved unsigned"));
  EXPECT_FALSE(load({mirror_.URL("sets.cfg")}));
}

// A publish in progress: the new signature is up, the first fetch of the
// file still gets the old one (a redirect to the old copy on request 1).
// The player fetches both again once and takes the new pair.
TEST_F(SignedSettings, DigestMismatchFetchesBothOnceMore) {
  const std::string old = test::SetsCfg("Old"), fresh = test::SetsCfg("New");
  mirror_.Put("old.cfg", old);
  publish("sets.cfg", fresh, sign(fresh, 41));
  mirror_.Faults(R"([{"path": ")" + mirror_.Path("sets.cfg") +
                 R"(", "mode": "redirect", "location": ")" + mirror_.URL("old.cfg") +
                 R"(", "requests": [1]}])");
  auto r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->settings.Title, "New");
  EXPECT_TRUE(r->warnings.empty());

  // Still mismatched on the second round: the mirror has failed.
  mirror_.Faults(R"([{"path": ")" + mirror_.Path("sets.cfg") +
                 R"(", "mode": "redirect", "location": ")" + mirror_.URL("old.cfg") + R"("}])");
  auto again = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(again);
  ASSERT_EQ(again->warnings.size(), 1u);
  EXPECT_EQ(again->warnings[0], kUsingVerifiedSettingsText);
}

TEST_F(SignedSettings, ExpiredSignatureKeepsTheGameButInstallsNothing) {
  const std::string text = test::SetsCfg("Expired");
  const Timestamp past = Timestamp::FromUnix(TimestampNow().UnixSeconds() - 60, 0);
  publish("sets.cfg", text, sign(text, 50, nullptr, "sets.cfg", past));
  auto r = load({mirror_.URL("sets.cfg")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->settings.Trust.Expired);
  EXPECT_FALSE(r->settings.SelfUpdate.Verified) << "an expired signature updates no launcher";
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0], kSettingsExpiredText);
}

// Without keys nothing changes: an unsigned sets.cfg over HTTPS is
// verified, over HTTP not, and no signature is fetched.
TEST_F(SignedSettings, LauncherWithoutKeysBehavesAsBefore) {
  const std::string text = test::SetsCfg("Plain");
  mirror_.Put("sets.cfg", text);
  auto r = LoadLauncherSettingsFromURLs(token_, {mirror_.URL("sets.cfg")}, exe_, profile_, false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->settings.SelfUpdate.Verified);
  EXPECT_TRUE(r->settings.Trust.Keys.empty());
  EXPECT_FALSE(std::filesystem::exists(profile_ / PathFromText(kSerialMemoryName)));
}

TEST(SignedFetch, SignatureAddressAndSerialMemory) {
  EXPECT_EQ(signatureURL("http://h/a/sets.cfg"), "http://h/a/sets.cfg.minisig");
  EXPECT_EQ(signatureURL("http://h/sets.cfg?v=2#x"), "http://h/sets.cfg.minisig?v=2#x");
  test::TempDir dir;
  const auto memory = dir / "m.json";
  EXPECT_EQ(acceptedSerial(memory, "link.csv"), 0);
  ASSERT_TRUE(rememberSerial(memory, "link.csv", 7));
  ASSERT_TRUE(rememberSerial(memory, "sets.cfg", 3));
  ASSERT_TRUE(rememberSerial(memory, "link.csv", 5)) << "never lowered";
  EXPECT_EQ(acceptedSerial(memory, "link.csv"), 7);
  EXPECT_EQ(acceptedSerial(memory, "sets.cfg"), 3);
  test::WriteFile(memory, "not json");
  EXPECT_EQ(acceptedSerial(memory, "link.csv"), 0);
}

}  // namespace
}  // namespace kestrune
