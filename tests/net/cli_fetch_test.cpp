// kestrune-cli fetch: one download with the client built from a public
// settings file, against the loopback servers.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/format.h"
#include "core/base/utf.h"
#include "tests/net/net_fixture.h"
#include "tests/support/test_support.h"

namespace kestrune {
namespace {

using test::HTTPBase;
using test::HTTPSBase;
using test::Listener;
using test::NetPort;

class FetchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(NetPort(Listener::kPlain), 0) << "the net loopback servers are not running";
    // The mirrors of this file: the HTTPS listeners through the hosts
    // template, the plain one for the archives. The probe that decides on
    // the plain fallback waits half the timeout: under a loaded machine a
    // healthy TLS handshake took more than 2.5 s and the download fell back,
    // so the timeout leaves the handshake room and only the stalled
    // listener, which never answers, runs into it.
    sets_ = dir_ / "sets.cfg";
    test::WriteFile(sets_, Format("hosts=localhost:%d;localhost:%d\n"
                                  "manifest_url=https://%%s/link.csv\n"
                                  "archive_url=%s/files/\n"
                                  "http_fallback=%s\n"
                                  "timeout_seconds=16\n",
                                  NetPort(Listener::kTLS), NetPort(Listener::kStall),
                                  HTTPBase(Listener::kPlain), fallback_ ? "true" : "false"));
  }

  test::ProcessResult fetch(const std::string& url, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"fetch", "--settings", PathText(sets_), url};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(PathText(out_));
    return test::RunProgram("kestrune-cli.exe", args);
  }

  bool fallback_ = true;
  test::TempDir dir_;
  std::filesystem::path sets_;
  std::filesystem::path out_ = dir_ / "out.bin";
};

TEST_F(FetchCommand, WritesTheBodyOfAVerifiedOrFallenBackDownload) {
  struct Case {
    std::string url;
    std::string body;
  } cases[] = {
      {HTTPSBase(Listener::kTLS) + "/scheme", "https"},
      // The stalled TLS listener is a listed mirror and the settings switch
      // the fallback on: its plain twin answers.
      {HTTPSBase(Listener::kStall) + "/scheme", "http"},
      {HTTPBase(Listener::kPlain) + "/bytes/100000", test::Pattern(0, 100000)},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.url);
    ASSERT_EQ(r.exit_code, 0) << c.url << ": " << r.err;
    EXPECT_EQ(test::ReadFile(out_), c.body) << c.url;
  }
}

TEST_F(FetchCommand, ReportsTheClientsErrorsAndWritesNothing) {
  int untrusted = NetPort(Listener::kUntrusted);
  std::string big = HTTPBase(Listener::kPlain) + "/bytes/101";
  struct Case {
    std::string url;
    std::vector<std::string> extra;
    std::string err;  // the whole of stderr, or a part when `part` is set
    bool part;
  } cases[] = {
      {HTTPBase(Listener::kPlain) + "/redirect?to=http://127.0.0.1:" + std::to_string(untrusted) +
           "/scheme",
       {},
       Format("перенаправление на ресурс вне sets.cfg заблокировано: 127.0.0.1:%d\n", untrusted),
       false},
      {big, {"--limit", "100"}, "превышен размер файла: " + big + "\n", false},
      {HTTPBase(Listener::kPlain) + "/status/404",
       {},
       "HTTP 404: " + HTTPBase(Listener::kPlain) + "/status/404\n",
       false},
      // Not a listed mirror, so no fallback either: the certificate error.
      {HTTPSBase(Listener::kUntrusted) + "/scheme", {}, HTTPSBase(Listener::kUntrusted), true},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.url, c.extra);
    EXPECT_EQ(r.exit_code, 1) << c.url;
    if (c.part) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(out_)) << c.url;
  }
  // The limit itself is accepted.
  auto exact = fetch(big, {"--limit", "101"});
  ASSERT_EQ(exact.exit_code, 0) << exact.err;
  EXPECT_EQ(test::ReadFile(out_), test::Pattern(0, 101));
}

TEST_F(FetchCommand, RefusesBadUsage) {
  std::string url = HTTPBase(Listener::kPlain) + "/scheme";
  const std::vector<std::vector<std::string>> cases = {
      {"fetch", url, PathText(out_)},
      {"fetch", "--settings", PathText(sets_), url},
      {"fetch", "--settings", PathText(sets_), url, "--limit", "-1", PathText(out_)},
      {"fetch", "--settings", PathText(sets_), url, "--limit", "1k", PathText(out_)},
      {"fetch", "--settings", PathText(sets_), url, PathText(out_), "--limit"},
  };
  for (const auto& args : cases) {
    auto r = test::RunProgram("kestrune-cli.exe", args);
    EXPECT_EQ(r.exit_code, 2) << args.size();
  }
  auto noSettings = test::RunProgram(
      "kestrune-cli.exe",
      {"fetch", "--settings", PathText(dir_ / "missing.cfg"), url, PathText(out_)});
  EXPECT_EQ(noSettings.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(out_));
}

}  // namespace
}  // namespace kestrune
