// The HTTP client against real loopback servers (tests/servers/net.sh):
// certificate checks, redirect rules, the HTTPS-to-HTTP fallback, size and
// time bounds, streaming, cancellation and links.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/base/format.h"
#include "core/net/curl_transport.h"
#include "core/net/http_client.h"
#include "core/net/timer.h"
#include "core/platform/digest.h"
#include "core/platform/io.h"
#include "core/settings/player_message.h"
#include "core/settings/translations.h"
#include "tests/net/net_fixture.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using test::Counts;
using test::HTTPBase;
using test::HTTPSBase;
using test::IPBase;
using test::Listener;
using test::NetSettings;
using test::Pattern;

class HTTPClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto l : {Listener::kPlain, Listener::kTLS, Listener::kStall, Listener::kUntrusted,
                   Listener::kWrongName}) {
      ASSERT_NE(test::NetPort(l), 0) << "the net loopback servers are not running";
    }
  }

  static std::string origin(const std::string& url) { return urlOrigin(*ParseURL(url)); }

  CancelToken token;
};

// ---- certificates ----

TEST_F(HTTPClientTest, TrustsTheAuthorityOfTheWindowsRootStore) {
  HTTPClient client(NetSettings(false));
  auto body = fetchBytes(token, client, HTTPSBase(Listener::kTLS) + "/scheme", 100, 10);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, "https");
}

// A certificate from an authority Windows does not trust, and one from a
// trusted authority for another host name, are refused with kTls, and
// with the fallback on the client never tries plain HTTP for them and
// remembers nothing.
TEST_F(HTTPClientTest, RejectsBadCertificatesAndNeverFallsBackOnThem) {
  for (auto listener : {Listener::kUntrusted, Listener::kWrongName}) {
    for (bool fallback : {false, true}) {
      SCOPED_TRACE(Format("listener %d fallback %t", static_cast<int>(listener), fallback));
      HTTPClient client(NetSettings(fallback));
      std::string url = HTTPSBase(listener) + "/scheme";
      auto before = Counts(listener);
      for (int attempt = 0; attempt < 2; ++attempt) {
        auto body = fetchBytes(token, client, url, 100, 10);
        ASSERT_FALSE(body.has_value()) << "accepted: " << *body;
        EXPECT_TRUE(body.error().Is(Errc::kTls)) << body.error().message();
        EXPECT_FALSE(body.error().Is(Errc::kConnect)) << body.error().message();
      }
      EXPECT_FALSE(client.httpsFailed(origin(url)));
      auto after = Counts(listener);
      EXPECT_EQ(after.http, before.http) << "plain HTTP was tried";
      EXPECT_EQ(after.tls, before.tls + 2) << "each request must try HTTPS again";
    }
  }
}

// ---- what a failure says ----

// A failed transfer speaks the program's own words, which a player reads in
// the player's language; the library's words (English, naming hosts and
// ports) stay with the error for the detailed log.
TEST_F(HTTPClientTest, FailuresSpeakTheProgramsWordsAndKeepTheLibrarysForTheLog) {
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string_view> texts;  // one of them ends the message
  } cases[] = {
      {"refused", "http://localhost:9/x", {net::kCouldNotConnectText}},
      {"refused over HTTPS", "https://localhost:9/x", {net::kCouldNotConnectText}},
      {"untrusted authority",
       HTTPSBase(Listener::kUntrusted) + "/scheme",
       {net::kCertificateRefusedText, net::kTlsFailedText}},
      {"certificate for another name",
       HTTPSBase(Listener::kWrongName) + "/scheme",
       {net::kCertificateRefusedText, net::kTlsFailedText}},
  };
  Settings english = NetSettings(false);
  english.Language = "en";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPClient client(NetSettings(false));
    auto body = fetchBytes(token, client, c.url, 100, 10);
    ASSERT_FALSE(body.has_value());
    const std::string& message = body.error().message();
    EXPECT_TRUE(std::any_of(c.texts.begin(), c.texts.end(), [&](std::string_view t) {
      return message.ends_with(t);
    })) << message;
    EXPECT_FALSE(ErrorDetail(body.error()).empty()) << "the library's words are kept";
    const std::string shown = PlayerMessage(translate("en", message), english);
    EXPECT_EQ(shown.find_first_of("\xD0\xD1"), std::string::npos) << shown;
    for (const char* libraryWord : {"Failed", "Couldn't", "schannel", "SSL", "port"})
      EXPECT_EQ(shown.find(libraryWord), std::string::npos) << shown;
  }
}

// ---- fallback ----

TEST_F(HTTPClientTest, StalledHandshakeFallsBackWithinTheProbeAndIsRemembered) {
  // The probe is half of the 4 s time-out, and the request's own life is
  // bounded by those 4 s: only a fallback within the probe time can succeed
  // (the TLS handshake limit alone is 15 s).
  HTTPClient client(NetSettings(true, 4));
  ASSERT_EQ(client.probeTimeout(), 2000ms);
  std::string url = HTTPSBase(Listener::kStall) + "/scheme";
  auto before = Counts(Listener::kStall);
  auto first = fetchBytes(token, client, url, 100, 4);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, "http");
  EXPECT_TRUE(client.httpsFailed(origin(url)));
  auto middle = Counts(Listener::kStall);
  EXPECT_EQ(middle.tls, before.tls + 1);
  EXPECT_EQ(middle.http, before.http + 1);

  // The next request of the same client goes to HTTP without a new probe.
  auto second = request(token, client, url, 4);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->url, HTTPBase(Listener::kStall) + "/scheme");
  second->Close();
  auto after = Counts(Listener::kStall);
  EXPECT_EQ(after.tls, middle.tls);
  EXPECT_EQ(after.http, middle.http + 1);

  // The memory belongs to that client alone.
  HTTPClient fresh(NetSettings(true, 4));
  EXPECT_FALSE(fresh.httpsFailed(origin(url)));
}

TEST_F(HTTPClientTest, WithoutFallbackAStalledHandshakeIsReturnedAndNothingRetried) {
  HTTPClient client(NetSettings(false, 2));
  std::string url = HTTPSBase(Listener::kStall) + "/scheme";
  auto before = Counts(Listener::kStall);
  auto body = fetchBytes(token, client, url, 100, 2);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().Is(Errc::kDeadlineExceeded)) << body.error().message();
  auto after = Counts(Listener::kStall);
  EXPECT_EQ(after.tls, before.tls + 1);
  EXPECT_EQ(after.http, before.http);
  EXPECT_FALSE(client.httpsFailed(origin(url)));
}

TEST_F(HTTPClientTest, UnreachableHTTPSFallsBackToHTTP) {
  // Port 9 of the loopback has no listener: connecting is refused.
  Settings s = NetSettings(true, 10);
  s.Update.ArchiveURLs = {"https://localhost:9/x"};
  HTTPClient client(s);
  auto body = fetchBytes(token, client, "https://localhost:9/x", 100, 10);
  ASSERT_FALSE(body.has_value());
  // HTTPS could not connect, so HTTP was tried, and it could not connect
  // either: the caller sees the connection error of the HTTP attempt.
  EXPECT_TRUE(body.error().Is(Errc::kConnect)) << body.error().message();
  EXPECT_NE(body.error().message().find("http://localhost:9/x"), std::string::npos)
      << body.error().message();
  EXPECT_FALSE(client.httpsFailed("https://localhost:9"));
}

TEST_F(HTTPClientTest, ServerErrorsOverHTTPSFallBackOnlyWhenEnabled) {
  std::string url = HTTPSBase(Listener::kTLS) + "/https-status/503";
  {
    HTTPClient client(NetSettings(true));
    auto body = fetchBytes(token, client, url, 100, 10);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(*body, "http");
    EXPECT_TRUE(client.httpsFailed(origin(url)));
  }
  {
    HTTPClient client(NetSettings(false));
    auto body = fetchBytes(token, client, url, 100, 10);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().message(), "HTTP 503: " + url);
    EXPECT_TRUE(body.error().Is(Errc::kHTTPStatus));
  }
}

TEST_F(HTTPClientTest, FallbackOnlyForListedOrigins) {
  // The stalled listener's HTTPS address is not among these settings: no
  // fallback is tried for it, the request simply runs out of time.
  Settings s = NetSettings(true, 2);
  s.Update.ManifestURLs = {HTTPBase(Listener::kPlain) + "/"};
  HTTPClient client(s);
  auto body = fetchBytes(token, client, HTTPSBase(Listener::kStall) + "/scheme", 100, 2);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().Is(Errc::kDeadlineExceeded)) << body.error().message();
}

TEST_F(HTTPClientTest, FallbackRequestRedirectedBackToTheFailedHTTPSIsRefused) {
  HTTPClient client(NetSettings(true, 4));
  std::string target = HTTPSBase(Listener::kStall) + "/scheme";
  auto body = fetchBytes(token, client, HTTPSBase(Listener::kStall) + "/http-redirect?to=" + target,
                         100, 4);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(), "HTTP перенаправляет обратно на недоступный HTTPS");
}

TEST_F(HTTPClientTest, BodyBreakingOffOverHTTPSIsFetchedAgainOverHTTP) {
  std::string url = HTTPSBase(Listener::kTLS) + "/https-stall-body/100000";
  {
    HTTPClient client(NetSettings(true, 4));
    auto before = Counts(Listener::kTLS);
    auto body = fetchBytes(token, client, url, 200000, 3);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_EQ(*body, Pattern(0, 100000));
    EXPECT_TRUE(client.httpsFailed(origin(url)));
    EXPECT_EQ(Counts(Listener::kTLS).http, before.http + 1);
  }
  {
    // Without the fallback the stalled body is the caller's error.
    HTTPClient client(NetSettings(false, 4));
    auto body = fetchBytes(token, client, url, 200000, 2);
    ASSERT_FALSE(body.has_value());
    EXPECT_TRUE(body.error().Is(Errc::kDeadlineExceeded)) << body.error().message();
  }
}

// ---- redirects ----

TEST_F(HTTPClientTest, RedirectsFollowListedHostsAtMostFiveTimes) {
  HTTPClient client(NetSettings(false));
  std::string hosts = "localhost:" + std::to_string(test::NetPort(Listener::kPlain)) +
                      ",127.0.0.1:" + std::to_string(test::NetPort(Listener::kPlain));
  struct Case {
    int redirects;
    const char* error;  // nullptr: success
  } cases[] = {{1, nullptr},
               {5, nullptr},
               {6, "слишком много HTTP-перенаправлений"},
               {9, "слишком много HTTP-перенаправлений"}};
  for (const auto& c : cases) {
    std::string url =
        HTTPBase(Listener::kPlain) + "/chain/" + std::to_string(c.redirects) + "?hosts=" + hosts;
    auto body = fetchBytes(token, client, url, 100, 10);
    if (!c.error) {
      ASSERT_TRUE(body.has_value()) << c.redirects << ": " << body.error().message();
      EXPECT_EQ(*body, "chain end");
    } else {
      ASSERT_FALSE(body.has_value()) << c.redirects;
      EXPECT_EQ(body.error().message(), c.error);
    }
  }
}

TEST_F(HTTPClientTest, RedirectsToUnlistedHostsAreRefusedNamingTheHost) {
  HTTPClient client(NetSettings(false));
  int untrusted = test::NetPort(Listener::kUntrusted);
  int plain = test::NetPort(Listener::kPlain);
  struct Case {
    std::string to;
    std::string named;
  } cases[] = {
      // Listed as HTTPS only; neither its HTTP twin (fallback off) nor the
      // other host name for the same port is allowed.
      {"http://127.0.0.1:" + std::to_string(untrusted) + "/scheme",
       "127.0.0.1:" + std::to_string(untrusted)},
      {"http://localhost:" + std::to_string(untrusted) + "/scheme",
       "localhost:" + std::to_string(untrusted)},
      // User information is refused even on a listed host.
      {"http://user:pw@localhost:" + std::to_string(plain) + "/scheme",
       "localhost:" + std::to_string(plain)},
      {"ftp://localhost:" + std::to_string(plain) + "/x", "localhost:" + std::to_string(plain)},
  };
  for (const auto& c : cases) {
    auto before = Counts(Listener::kUntrusted);
    auto body =
        fetchBytes(token, client, HTTPBase(Listener::kPlain) + "/redirect?to=" + c.to, 100, 10);
    ASSERT_FALSE(body.has_value()) << c.to;
    EXPECT_EQ(body.error().message(),
              "перенаправление на ресурс вне sets.cfg заблокировано: " + c.named);
    EXPECT_EQ(Counts(Listener::kUntrusted).http, before.http) << "the refused host was contacted";
  }
  // A listed host is followed, relative references included.
  auto body =
      fetchBytes(token, client, HTTPBase(Listener::kPlain) + "/redirect?to=/scheme", 100, 10);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, "http");
}

// ---- fetchBytes ----

TEST_F(HTTPClientTest, FetchBytesAcceptsExactlyTheLimit) {
  HTTPClient client(NetSettings(false));
  const std::int64_t limit = kSettingsSizeLimit;
  // With a Content-Length and with a chunked body (read up to the limit).
  for (std::string kind : {"bytes", "chunked"}) {
    auto exact = fetchBytes(token, client,
                            Format("%s/%s/%d", HTTPBase(Listener::kPlain), kind, limit), limit, 10);
    ASSERT_TRUE(exact.has_value()) << kind << ": " << exact.error().message();
    EXPECT_EQ(*exact, Pattern(0, limit));

    std::string over = Format("%s/%s/%d", HTTPBase(Listener::kPlain), kind, limit + 1);
    auto refused = fetchBytes(token, client, over, limit, 10);
    ASSERT_FALSE(refused.has_value()) << kind;
    EXPECT_EQ(refused.error().message(), "превышен размер файла: " + over);
    EXPECT_TRUE(refused.error().Is(Errc::kTooLarge));
  }
}

TEST_F(HTTPClientTest, FetchBytesAcceptsOnly200) {
  HTTPClient client(NetSettings(false));
  for (int status : {204, 206, 404, 500}) {
    std::string url = Format("%s/status/%d", HTTPBase(Listener::kPlain), status);
    auto body = fetchBytes(token, client, url, 100, 10);
    ASSERT_FALSE(body.has_value()) << status;
    EXPECT_EQ(body.error().message(), Format("HTTP %d: %s", status, url));
  }
}

TEST_F(HTTPClientTest, FetchBytesIsBoundedByItsTimeout) {
  HTTPClient client(NetSettings(false));
  for (std::string path : {"/stall-body/1000", "/slow-headers/30"}) {
    auto body = fetchBytes(token, client, HTTPBase(Listener::kPlain) + path, 10000, 1);
    ASSERT_FALSE(body.has_value()) << path;
    EXPECT_TRUE(body.error().Is(Errc::kDeadlineExceeded)) << path << ": " << body.error().message();
  }
}

TEST_F(HTTPClientTest, SendsTheProgramsHeadersAndNoCompression) {
  HTTPClient client(NetSettings(false));
  for (const auto& base : {HTTPBase(Listener::kPlain), HTTPSBase(Listener::kTLS)}) {
    auto body = fetchBytes(token, client, base + "/headers", 10000, 10);
    ASSERT_TRUE(body.has_value()) << body.error().message();
    EXPECT_NE(body->find("User-Agent: Torvalemphira/1.2.33\n"), std::string::npos) << *body;
    EXPECT_NE(body->find("Accept-Encoding: identity\n"), std::string::npos) << *body;
    EXPECT_EQ(body->find("gzip"), std::string::npos) << *body;
  }
}

// ---- streaming downloads ----

TEST_F(HTTPClientTest, RangeRequestsStreamWithTheirHeaders) {
  HTTPClient client(NetSettings(false));
  for (const auto& base : {HTTPBase(Listener::kPlain), HTTPSBase(Listener::kTLS)}) {
    auto r =
        request(token, client, base + "/bytes/3000000", 10, HTTPHeaders{{"Range", "bytes=1000-"}});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->headers.Get("Content-Range"), "bytes 1000-2999999/3000000");
    EXPECT_EQ(r->ContentLength(), 2999000);
    XXH64Writer got;
    auto n = Copy(token, got, r->body());
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, 2999000);
    XXH64Hasher want;
    std::string expected = Pattern(1000, 3000000);
    want.Update(expected.data(), expected.size());
    EXPECT_EQ(got.h.Hex(), want.Hex());
  }
}

TEST_F(HTTPClientTest, UnevenReadsGetEveryByteOnceAcrossReusedConnections) {
  HTTPClient client(NetSettings(false));
  const std::string url = HTTPBase(Listener::kPlain) + "/bytes/3000000";
  const std::string expected = Pattern(0, 3000000);
  // Reads of one byte up to more than the transfer holds, with pauses that
  // let the transfer fill up and wait; a body abandoned half way leaves
  // nothing behind for the next transfer on the slot.
  const std::size_t sizes[] = {1, 1000, 65537, 300000, 7};
  for (int round = 0; round < 3; ++round) {
    auto r = request(token, client, url, 10);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::string got;
    std::vector<std::uint8_t> buf(300000);
    for (std::size_t i = 0;; ++i) {
      if (i < 4)
        std::this_thread::sleep_for(50ms);
      auto n = r->body().Read(std::span(buf).first(sizes[i % std::size(sizes)]));
      ASSERT_TRUE(n.has_value()) << n.error().message();
      if (*n == 0)
        break;
      got.append(reinterpret_cast<const char*>(buf.data()), *n);
      if (round == 1 && got.size() > 500000)
        break;
    }
    r->body().Close();
    if (round == 1) {
      EXPECT_EQ(got, expected.substr(0, got.size()));
    } else {
      EXPECT_EQ(got.size(), expected.size()) << round;
      EXPECT_TRUE(got == expected) << round;
    }
  }
}

TEST_F(HTTPClientTest, CancellingTheTokenStopsABlockedRead) {
  HTTPClient client(NetSettings(false));
  CancelToken download = token.Child();
  auto r = request(download, client, HTTPBase(Listener::kPlain) + "/stall-body/1000", 60);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::string got;
  std::uint8_t buf[4096];
  while (got.size() < 500) {
    auto n = r->body().Read(buf);
    ASSERT_TRUE(n.has_value() && *n > 0);
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, Pattern(0, 500));
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    download.Cancel();
  });
  auto n = r->body().Read(buf);
  canceller.join();
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(n.error().Is(Errc::kCanceled)) << n.error().message();
}

TEST_F(HTTPClientTest, IdleReaderEndsAStalledDownloadButNotASlowOne) {
  HTTPClient client(NetSettings(false));
  // The slow download takes about 3.3 s in all, longer than the 2 s idle
  // limit, but never pauses for more than 0.3 s: only a reader that re-arms
  // the timer on every delivery lets it finish.
  struct Case {
    std::string path;
    bool stalls;
    std::int64_t size;
  } cases[] = {{"/stall-body/1000", true, 0}, {"/trickle/12/300", false, 12000}};
  for (const auto& c : cases) {
    CancelToken download = token.Child();
    Timer idle(2000ms,
               [download] { download.CancelWith(Error("загрузка остановилась", Errc::kConnect)); });
    HTTPRequest req;
    req.url = HTTPBase(Listener::kPlain) + c.path;
    req.headers = downloadHeaders();
    req.token = download;
    auto r = client.Do(req);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().message();
    idleReader reader(r->body(), idle, 2000ms);
    XXH64Writer sink;
    auto n = Copy(download, sink, reader);
    if (c.stalls) {
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error().message(), "загрузка остановилась");
      EXPECT_TRUE(idle.Fired());
    } else {
      ASSERT_TRUE(n.has_value()) << n.error().message();
      EXPECT_EQ(*n, c.size);
      EXPECT_TRUE(idle.Stop());
    }
  }
}

TEST_F(HTTPClientTest, OneClientServesManyThreads) {
  HTTPClient client(NetSettings(false));
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  const std::string expected = Pattern(0, 200000);
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      std::string base = t % 2 ? HTTPSBase(Listener::kTLS) : HTTPBase(Listener::kPlain);
      for (int i = 0; i < 10; ++i) {
        auto body = fetchBytes(token, client, base + "/bytes/200000", 300000, 30);
        if (body && *body == expected)
          ++good;
      }
    });
  }
  for (auto& w : workers)
    w.join();
  client.CloseIdleConnections();
  EXPECT_EQ(good, 80);
}

// ---- links ----

TEST_F(HTTPClientTest, ResolveLinkPicksTheAddressThatAnswers) {
  Settings s = NetSettings(true, 4);
  s.Links.Registration = HTTPSBase(Listener::kTLS) + "/scheme";
  s.Links.Account = HTTPSBase(Listener::kStall) + "/scheme";
  s.Links.Community = HTTPSBase(Listener::kUntrusted) + "/scheme";
  s.Links.Support = HTTPSBase(Listener::kTLS) + "/redirect?to=http://elsewhere.example/";
  s.Links.Telegram = HTTPBase(Listener::kPlain) + "/scheme";

  auto tls = ResolveLink(token, s, "registration");
  EXPECT_EQ(tls.url, s.Links.Registration);
  EXPECT_FALSE(tls.error.has_value());

  auto stalled = ResolveLink(token, s, "account");
  EXPECT_EQ(stalled.url, HTTPBase(Listener::kStall) + "/scheme");
  EXPECT_FALSE(stalled.error.has_value());

  auto rejected = ResolveLink(token, s, "community");
  EXPECT_EQ(rejected.url, s.Links.Community);
  ASSERT_TRUE(rejected.error.has_value());
  EXPECT_TRUE(rejected.error->Is(Errc::kTls)) << rejected.error->message();

  // A redirect is the answer itself: the HTTPS address is kept.
  auto redirected = ResolveLink(token, s, "support");
  EXPECT_EQ(redirected.url, s.Links.Support);
  EXPECT_FALSE(redirected.error.has_value());

  // Plain HTTP links are returned as they are.
  auto plain = ResolveLink(token, s, "telegram");
  EXPECT_EQ(plain.url, s.Links.Telegram);
  EXPECT_FALSE(plain.error.has_value());
}

}  // namespace
}  // namespace kestrune
