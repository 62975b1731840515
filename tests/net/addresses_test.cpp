// The parts of the HTTP client that need no server: origins, HTTP twins,
// the allowed-origin set, the probe time, link lookup, and the timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/base/format.h"
#include "core/net/http_client.h"
#include "core/net/timer.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

ParsedURL parse(std::string_view text) {
  auto u = ParseURL(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(ParsedURL{});
}

TEST(URLOrigin, LowerCasesAndFillsTheDefaultPort) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"HTTPS://Mirror.Example.COM/upd/link.csv", "https://mirror.example.com:443"},
      {"http://[::1]/x", "http://[::1]:80"},
      {"http://example.com:8080/x?y", "http://example.com:8080"},
      {"https://example.com:443", "https://example.com:443"},
      {"https://[2001:DB8::1]:8443/", "https://[2001:db8::1]:8443"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(urlOrigin(parse(c.url)), c.origin) << c.url;
}

TEST(HTTPAlternative, KeepsTheHostAndMapsOnlyPort443) {
  struct Case {
    const char* url;
    const char* alternative;  // nullptr: none
  } cases[] = {
      {"https://example.com:443/a/b?c=d", "http://example.com:80/a/b?c=d"},
      {"https://example.com:8443/a", "http://example.com:8443/a"},
      {"https://example.com/a", "http://example.com/a"},
      {"https://[::1]:443/", "http://[::1]:80/"},
      {"http://example.com/a", nullptr},
      {"https://user:pw@example.com/a", nullptr},
  };
  for (const auto& c : cases) {
    auto alt = httpAlternative(parse(c.url));
    if (!c.alternative) {
      EXPECT_FALSE(alt.has_value()) << c.url;
      continue;
    }
    ASSERT_TRUE(alt.has_value()) << c.url;
    EXPECT_EQ(urlString(*alt), c.alternative);
  }
  // An address without a port keeps none: plain HTTP then means port 80.
  EXPECT_EQ(httpAlternative(parse("https://example.com/a"))->port, "");
}

TEST(HTTPClientOrigins, AreTheSettingsAddressesPlusTheirTwinsUnderFallback) {
  Settings s = Defaults();
  s.Hosts = {"a.example", "b.example:8443"};
  s.Update.ManifestURLs = {"https://%s/upd/link.csv"};
  s.Update.ArchiveURLs = {"http://files.example/client"};
  s.Links.Telegram = "https://t.example/chat";
  s.Links.Support = "not an address";

  for (bool fallback : {false, true}) {
    s.Update.HTTPFallback = fallback;
    HTTPClient client(s);
    EXPECT_TRUE(client.originAllowed("https://a.example:443"));
    EXPECT_TRUE(client.originAllowed("https://b.example:8443"));
    EXPECT_TRUE(client.originAllowed("http://files.example:80"));
    EXPECT_TRUE(client.originAllowed("https://t.example:443"));
    EXPECT_EQ(client.originAllowed("http://a.example:80"), fallback);
    EXPECT_EQ(client.originAllowed("http://b.example:8443"), fallback);
    EXPECT_FALSE(client.originAllowed("https://files.example:443"));
    EXPECT_EQ(client.fallbackEnabled(), fallback);
  }

  // Settings whose addresses do not resolve allow no redirect at all.
  s.Hosts.clear();
  HTTPClient broken(s);
  EXPECT_FALSE(broken.originAllowed("https://t.example:443"));
  EXPECT_FALSE(broken.originAllowed("http://files.example:80"));
}

TEST(HTTPClientProbe, IsHalfTheTimeoutAtMostTenSeconds) {
  struct Case {
    std::int64_t timeout_seconds;
    std::chrono::milliseconds probe;
  } cases[] = {{90, 10000ms}, {20, 10000ms}, {8, 4000ms}, {1, 500ms}};
  for (const auto& c : cases) {
    Settings s = Defaults();
    s.Update.TimeoutSeconds = c.timeout_seconds;
    EXPECT_EQ(HTTPClient(s).probeTimeout(), c.probe) << c.timeout_seconds;
  }
}

TEST(HTTPHeadersTest, NamesCompareWithoutCase) {
  HTTPHeaders h{{"Content-Range", "bytes 1-2/3"}};
  h.Add("X-A", "1");
  h.Add("x-a", "2");
  EXPECT_EQ(h.Get("content-range"), "bytes 1-2/3");
  EXPECT_EQ(h.Get("X-A"), "1");
  h.Set("X-a", "3");
  EXPECT_EQ(h.Get("x-A"), "3");
  EXPECT_EQ(h.fields().size(), 2u);
  h.Remove("CONTENT-RANGE");
  EXPECT_FALSE(h.Has("Content-Range"));
  auto d = downloadHeaders();
  EXPECT_EQ(d.Get("User-Agent"), "Torvalemphira/1.2.33");
  EXPECT_EQ(d.Get("Accept-Encoding"), "identity");
}

TEST(OpenLinkTest, ReadsTheNamedSettingTrimmed) {
  Settings s = Defaults();
  s.Links.Registration = " https://r.example/ ";
  s.Links.Account = "https://a.example/";
  s.Links.Community = "https://c.example/";
  s.Links.Telegram = "   ";
  s.Links.Support = "ftp://s.example/";
  s.Links.DiscordSupport = "https://d.example/";
  struct Case {
    const char* name;
    const char* url;      // nullptr: the call fails with `message`
    const char* message;  // for a failure, or the address check's error
  } cases[] = {
      {"registration", "https://r.example/", nullptr},
      {"account", "https://a.example/", nullptr},
      {"community", "https://c.example/", nullptr},
      {"telegram", nullptr, "ссылка не указана в sets.cfg"},
      {"support", "ftp://s.example/",
       "ожидается HTTP(S) URL без логина и пароля: \"ftp://s.example/\""},
      {"discord_support", "https://d.example/", nullptr},
      {"discord", nullptr, "неизвестная ссылка"},
      {"Registration", nullptr, "неизвестная ссылка"},
  };
  for (const auto& c : cases) {
    auto link = OpenLink(s, c.name);
    if (!c.url) {
      ASSERT_FALSE(link.has_value()) << c.name;
      EXPECT_EQ(link.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(link.has_value()) << c.name;
    EXPECT_EQ(link->url, c.url);
    if (c.message) {
      ASSERT_TRUE(link->error.has_value()) << c.name;
      EXPECT_EQ(link->error->message(), c.message);
    } else {
      EXPECT_FALSE(link->error.has_value()) << c.name;
    }
  }
}

TEST(ResolveLinkTest, WithoutFallbackReturnsTheAddressUnprobed) {
  Settings s = Defaults();
  // Nothing listens on port 9 (discard) of the loopback: a probe would fail.
  s.Links.Account = "https://127.0.0.1:9/account";
  auto link = ResolveLink(CancelToken(), s, "account");
  EXPECT_EQ(link.url, "https://127.0.0.1:9/account");
  EXPECT_FALSE(link.error.has_value());

  auto missing = ResolveLink(CancelToken(), s, "support");
  EXPECT_EQ(missing.url, "");
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->message(), "ссылка не указана в sets.cfg");
}

TEST(TimerTest, FiresOnceUnlessStoppedAndResetPushesItBack) {
  std::atomic<int> fired{0};
  {
    Timer t(20ms, [&] { ++fired; });
    while (!t.Fired())
      std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(t.Reset(20ms));  // a fired timer is not re-armed
    EXPECT_FALSE(t.Stop());
  }
  EXPECT_EQ(fired, 1);

  fired = 0;
  {
    Timer t(std::chrono::hours(1), [&] { ++fired; });
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.Fired());
  }
  EXPECT_EQ(fired, 0);

  // Re-armed with a long duration, a short first duration never fires.
  Timer t(50ms, [&] { ++fired; });
  EXPECT_TRUE(t.Reset(std::chrono::hours(1)));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(t.Fired());
  EXPECT_TRUE(t.Stop());
  EXPECT_EQ(fired, 0);

  // Pushed back again and again (as every read of a download does), it holds
  // off, and fires one duration after the last push.
  {
    Timer pushed(60ms, [&] { ++fired; });
    auto until = std::chrono::steady_clock::now() + 300ms;
    auto last = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
      // Taken before the push: the deadline the push sets lies after it.
      last = std::chrono::steady_clock::now();
      EXPECT_TRUE(pushed.Reset(60ms));
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(pushed.Fired());
    while (!pushed.Fired() && std::chrono::steady_clock::now() - last < 5s)
      std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(pushed.Fired());
    // One duration after the last push, give or take the system timer's granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - last, 55ms);
  }
  EXPECT_EQ(fired, 1);

  // A shorter duration than the one set brings it forward.
  {
    Timer shortened(std::chrono::hours(1), [&] { ++fired; });
    EXPECT_TRUE(shortened.Reset(20ms));
    auto start = std::chrono::steady_clock::now();
    while (!shortened.Fired() && std::chrono::steady_clock::now() - start < 5s)
      std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(shortened.Fired());
  }
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace kestrune
