// A player that carries release keys installs only from a link.csv whose
// signature passes; anything else is a failed mirror, and the folder stays
// as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/utf.h"
#include "core/net/signed_fetch.h"
#include "core/platform/digest.h"
#include "core/platform/release_signature.h"
#include "core/update/update_run.h"
#include "tests/engine/engine_fixture.h"

namespace kestrune {
namespace {

using test::Served;

// Result of one update run: its status and every log line, taken after the run has returned so
// that no line is missing.
struct Run {
  Status status;
  std::vector<std::string> logs;
};

// Runs Update to the end on the calling thread with a token nobody cancels and the quick check
// (false, not a full one), then takes the log snapshot with details once the status is known.
Run update(const Settings& s) {
  Reporter r;
  Run out;
  out.status = Update(CancelToken(), s, false, r);
  out.logs = r.SnapshotWithDetails(true).logs;
  return out;
}

// Matches a fragment anywhere in any line, so a test may look for a message that is only part of a
// longer log line.
bool logged(const Run& r, std::string_view text) {
  return std::any_of(r.logs.begin(), r.logs.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Each test gets two fresh key pairs, a genuine and a hostile server that hold nothing until
// Publish, an empty player folder, and settings that point at good_ and trust only key_.
class SignedList : public testing::Test {
 protected:
  SignedList() {
    auto k = GenerateSigningKey();
    EXPECT_TRUE(k);
    key_ = *k;
    auto o = GenerateSigningKey();
    EXPECT_TRUE(o);
    other_ = *o;
    // Settings built from good_ carry its list and archive URLs, so an unchanged s_ always updates
    // from the genuine server.
    s_ = good_.PlayerSettings(player_.path());
    // Only key_ is trusted; other_ stays out of the list so that a signature made with it counts
    // as one from an unknown key.
    s_.Trust.Keys = {key_.Public()};
    // The serial file lives in the player folder and records the serial accepted for each list
    // name; a later list whose serial is lower is refused.
    s_.Trust.SerialFile = PathText(player_.path() / L"serials.json");
  }

  // The manifest as a server currently publishes it; the replay test keeps this text to serve it
  // again later.
  std::string list(const Served& at) { return test::ReadFile(at.dir() / L"patch" / L"link.csv"); }
  // Signs the list a server holds, as published.
  void sign(const Served& at,
            std::int64_t serial,
            const SecretKey* by = nullptr,
            std::string name = "link.csv",
            std::optional<Timestamp> expires = std::nullopt) {
    // The digest covers the bytes on the server at this moment, so sign must follow Publish, and
    // publishing again leaves the old signature matching nothing.
    const std::string text = list(at);
    // Giving another name, such as sets.cfg, yields a signature that verifies but claims a
    // different file; expires, when given, lets the list lapse.
    ReleaseComment c{serial, std::move(name), SHA256Hex(text), expires};
    // With no key given, key_ signs, so the signature is trusted unless a case passes &other_.
    auto sig = SignData(by ? *by : key_, text, FormatReleaseComment(c), "test");
    ASSERT_TRUE(sig);
    // The signature goes beside the list, under the list's name plus .minisig, where the run
    // fetches it.
    test::WriteFile(at.dir() / L"patch" / L"link.csv.minisig", *sig);
  }
  std::string installed(const std::string& rel) {
    return test::ReadFile(test::ClientFile(player_.path(), rel));
  }

  SecretKey key_, other_;
  // good_ serves the genuine releases; evil_ serves the hostile list or a replayed old one.
  Served good_, evil_;
  test::TempDir player_;
  Settings s_;
};

// The two releases differ only in the executable's text, so installed("system/L2.exe") shows which
// list was applied.
const std::vector<test::FixtureFile> kRelease1 = {{"system/L2.exe", "genuine game v1"},
                                                  {"system/l2.ini", "[x]\n"}};
const std::vector<test::FixtureFile> kRelease2 = {{"system/L2.exe", "genuine game v2"},
                                                  {"system/l2.ini", "[x]\n"}};
// A hostile mirror's list: the game executable swapped for another program,
// whose archive and hashes in the list match it exactly.
const std::vector<test::FixtureFile> kHostile = {{"system/L2.exe", "MZ hostile program"},
                                                 {"system/l2.ini", "[x]\n"}};

// The first run puts v1 and serial 10 in place; every later run in this test must leave both as
// they are.
TEST_F(SignedList, HostileMirrorIsRefusedAndTheFolderStays) {
  ASSERT_TRUE(good_.Publish(kRelease1));
  sign(good_, 10);
  auto first = update(s_);
  ASSERT_TRUE(first.status) << first.status.error().message();
  EXPECT_EQ(installed("system/L2.exe"), "genuine game v1");
  // A successful install records serial 10 under link.csv.
  EXPECT_EQ(acceptedSerial(PathFromText(s_.Trust.SerialFile), "link.csv"), 10);

  // The hostile list is consistent with its own archives, so only the signature check stands
  // between it and the folder.
  ASSERT_TRUE(evil_.Publish(kHostile));
  Settings hostile = s_;
  // These settings fetch both the list and the archives from evil_ alone.
  hostile.Update.ManifestURLs = {evil_.base() + "/patch/link.csv"};
  hostile.Update.ArchiveURLs = {evil_.base() + "/patch/client"};
  // The cases run in order against the same evil_ server; each setUp overwrites the signature left
  // by the previous one, and the first case relies on none having been written yet.
  struct Case {
    const char* what;
    std::function<void()> setUp;
    const char* message;
  } cases[] = {
      {"no signature", [] {}, "нет подписи link.csv"},
      {"the genuine list's signature",
       [&] {
         // The copied signature is by a trusted key and names link.csv, but its comment carries
         // the SHA-256 of the genuine list, not of the hostile one.
         test::WriteFile(evil_.dir() / L"patch" / L"link.csv.minisig",
                         test::ReadFile(good_.dir() / L"patch" / L"link.csv.minisig"));
       },
       kSignedDigestText},
      {"an unknown key", [&] { sign(evil_, 99, &other_); }, kUnknownKeyText},
      {"a signature of sets.cfg", [&] { sign(evil_, 99, nullptr, "sets.cfg"); },
       "подпись относится к файлу sets.cfg, ожидается link.csv"},
  };
  for (const auto& c : cases) {
    c.setUp();
    auto r = update(hostile);
    ASSERT_FALSE(r.status) << c.what;
    EXPECT_NE(r.status.error().message().find(c.message), std::string::npos)
        << c.what << ": " << r.status.error().message();
    EXPECT_EQ(installed("system/L2.exe"), "genuine game v1") << c.what;
    // Requests accumulate across cases, so finding no .zip at all shows that every case stopped
    // before any archive download.
    const auto requests = evil_.Requests();
    EXPECT_TRUE(
        std::none_of(requests.begin(), requests.end(),
                     [](const std::string& l) { return l.find(".zip") != std::string::npos; }))
        << c.what << ": no archive of the hostile list is fetched";
  }

  // A hostile mirror first, the genuine one second: the genuine list wins.
  hostile.Update.ManifestURLs = {evil_.base() + "/patch/link.csv",
                                 good_.base() + "/patch/link.csv"};
  // The archives come from good_, so once the genuine list is accepted its archives can be found.
  hostile.Update.ArchiveURLs = {good_.base() + "/patch/client"};
  // evil_ still holds the sets.cfg signature from the last case, so the first mirror fails and the
  // run moves on to good_.
  auto both = update(hostile);
  ASSERT_TRUE(both.status) << both.status.error().message();
  EXPECT_TRUE(logged(both, "пробую следующее зеркало"));
  // The genuine list still carries serial 10, equal to the one accepted, and the run succeeds.
  EXPECT_EQ(installed("system/L2.exe"), "genuine game v1");
}

TEST_F(SignedList, ReplayedOlderListIsRefused) {
  ASSERT_TRUE(good_.Publish(kRelease1));
  sign(good_, 10);
  // List and signature of release 1 are kept before release 2 replaces them on good_.
  const std::string oldList = list(good_);
  const std::string oldSig = test::ReadFile(good_.dir() / L"patch" / L"link.csv.minisig");
  ASSERT_TRUE(good_.Publish(kRelease2));
  sign(good_, 20);
  auto current = update(s_);
  ASSERT_TRUE(current.status) << current.status.error().message();
  EXPECT_EQ(installed("system/L2.exe"), "genuine game v2");

  // The archives of release 1 are still on the server, and its list and
  // signature are genuine; but serial 10 is below the 20 accepted.
  test::WriteFile(evil_.dir() / L"patch" / L"link.csv", oldList);
  test::WriteFile(evil_.dir() / L"patch" / L"link.csv.minisig", oldSig);
  Settings replay = s_;
  // Only the list comes from evil_; the archive URLs still point at good_.
  replay.Update.ManifestURLs = {evil_.base() + "/patch/link.csv"};
  auto r = update(replay);
  ASSERT_FALSE(r.status);
  EXPECT_NE(r.status.error().message().find("выпуск 10 старше уже принятого 20"), std::string::npos)
      << r.status.error().message();
  EXPECT_EQ(installed("system/L2.exe"), "genuine game v2");
}

TEST_F(SignedList, ExpiredListInstallsNothingAndTheRunSucceeds) {
  ASSERT_TRUE(good_.Publish(kRelease1));
  // Expiry set one minute in the past, while the signature itself stays valid.
  sign(good_, 10, nullptr, "link.csv", Timestamp::FromUnix(TimestampNow().UnixSeconds() - 60, 0));
  auto r = update(s_);
  // An expired list is reported in the log, not as a failure: the run succeeds and installs
  // nothing.
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_TRUE(logged(r, kListExpiredText));
  EXPECT_FALSE(std::filesystem::exists(test::ClientFile(player_.path(), "system/L2.exe")));

  // Expired settings do the same to a list that is itself fresh.
  sign(good_, 11);
  // Serial 11 with no expiry makes the list itself fresh, so only the Expired setting keeps it
  // from being installed.
  Settings s = s_;
  s.Trust.Expired = true;
  auto r2 = update(s);
  ASSERT_TRUE(r2.status) << r2.status.error().message();
  EXPECT_FALSE(std::filesystem::exists(test::ClientFile(player_.path(), "system/L2.exe")));
}

}  // namespace
}  // namespace kestrune
