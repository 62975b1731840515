/*
 * Tests how address lists expand against the hosts list and how related inputs are checked. A
 * template takes one %s for each host, plain addresses are kept, and duplicates are dropped.
 * Errors are keyed by the setting name, sizes are bounded, and host names, HTTP URLs and bootstrap
 * settings_url lists are checked. expand builds a default Settings with the given hosts and runs
 * resolveURLs under the manifest_url key, so every list error here starts with that key.
 */
#include <gtest/gtest.h>

#include "core/settings/config_reader.h"
#include "core/settings/player_message.h"
#include "core/settings/settings.h"
#include "core/settings/urls.h"

namespace kestrune {
namespace {

Result<std::vector<std::string>> expand(std::string hosts, std::vector<std::string> entries) {
  Settings s = Defaults();
  s.Hosts = SplitHosts(hosts);
  return s.resolveURLs("manifest_url", entries);
}

TEST(ResolveURLs, TemplatesExpandInHostOrderWithoutDuplicates) {
  // With hosts a;b;a, the template yields a and then b, once each. The repeated template adds
  // nothing, and the plain b address equals one already produced. Three results remain, in
  // first-seen order.
  auto r = expand("a;b;a", {"https://%s/upd/client/link.csv", "https://%s/upd/client/link.csv",
                            "https://b/upd/client/link.csv", "http://plain/x"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<std::string>{"https://a/upd/client/link.csv",
                                          "https://b/upd/client/link.csv", "http://plain/x"}));
  // With no hosts, a plain address passes through, and an empty list gives an empty result rather
  // than an error.
  auto plain = expand("", {"https://x/y"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 1u);
  auto empty = expand("", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// A public sets.cfg with 5,000 mirror hosts (some listed twice) and every
// address list a template: each list expands once per distinct host, in the
// order of hosts, and every one of those hosts is hidden from a player.
TEST(ResolveURLs, AFiveThousandHostSettingsFileExpandsInOrderAndHidesEveryHost) {
  const int kHosts = 5000;
  std::string hosts;
  std::vector<std::string> names;
  for (int i = 0; i < kHosts; ++i) {
    names.push_back("m" + std::to_string(i) + ".net");  // one line holds them all
    hosts += names.back() + ";";
    // Every thousandth host repeats the one 500 places earlier, adding 5 entries. Hosts keeps
    // 5005, but each template expands to only 5000 distinct addresses.
    if (i % 1000 == 999)
      hosts += names[i - 500] + ";";  // listed again: skipped
  }
  const std::string cfg = "title=Many\nhosts=" + hosts +
                          "\nmanifest_url=https://%s/upd/link.csv"
                          "\narchive_url=https://%s/upd/client"
                          "\narchive_url=https://m7.net/upd/client"
                          "\nbackground_url=https://%s/bg.png"
                          "\nlauncher_url=https://%s/Kestrune.exe\n";
  auto parsed = parseConfig("sets.cfg", cfg, /*isPublic=*/true);
  ASSERT_TRUE(parsed) << parsed.error().message();
  const Settings& s = *parsed;
  // The parsed host list keeps the repeats; they disappear only during expansion.
  ASSERT_EQ(s.Hosts.size(), static_cast<std::size_t>(kHosts + kHosts / 1000));

  auto manifest = s.resolveURLs("manifest_url", s.Update.ManifestURLs);
  ASSERT_TRUE(manifest) << manifest.error().message();
  ASSERT_EQ(manifest->size(), static_cast<std::size_t>(kHosts));
  for (int i = 0; i < kHosts; ++i)
    ASSERT_EQ((*manifest)[i], "https://" + names[i] + "/upd/link.csv");
  // A plain address equal to one a template produced keeps its earlier place.
  auto archives = s.resolveURLs("archive_url", s.Update.ArchiveURLs);
  ASSERT_TRUE(archives);
  ASSERT_EQ(archives->size(), static_cast<std::size_t>(kHosts));
  // The plain m7 address equals the template's eighth expansion, so it stays at index 7 and adds
  // nothing, leaving 5000.
  EXPECT_EQ((*archives)[7], "https://m7.net/upd/client");
  auto all = s.networkURLs();
  ASSERT_TRUE(all);
  // Four expanded lists of 5000 each, plus six entries matching the six link addresses that
  // networkURLs returns for defaults.
  EXPECT_EQ(all->size(), static_cast<std::size_t>(4 * kHosts + 6));

  Settings english = s;
  english.Language = "en";
  // The first, middle and last hosts are all replaced, so hiding covers the whole list.
  for (int i : {0, 2499, 4999}) {
    EXPECT_EQ(PlayerMessage("connect " + names[i] + " refused", english),
              "connect [server address] refused");
  }
  // "m1.map" contains m1 but not the listed host m1.net, so the text stays untouched.
  EXPECT_EQ(PlayerMessage("Updated: Maps/m1.map", english), "Updated: Maps/m1.map");
}

// A template must use exactly one %s as the whole host of an http(s) URL. A prefix inside the
// host, another scheme, two %s or a missing scheme all give the same message. A template with no
// hosts and a URL with user info have their own messages. A bad hosts value is reported under
// hosts, not under the list key.
TEST(ResolveURLs, BadTemplatesAndAddressesFailWithTheKey) {
  const std::string oneS =
      "manifest_url: используйте один %s вместо хоста, например https://%s/upd/file";
  struct Case {
    const char* hosts;
    const char* entry;
    std::string want;
  } cases[] = {
      {"a", "https://mirror%s/x", oneS},
      {"a", "ftp://%s/x", oneS},
      {"a", "https://%s/%s", oneS},
      {"a", "%s/x", oneS},
      {"", "https://%s/x", "manifest_url: для шаблона с %s заполните hosts"},
      {"", "https://user:pw@host/x",
       "manifest_url: ожидается HTTP(S) URL без логина и пароля: \"https://user:pw@host/x\""},
      {"x/y", "https://a/x",
       "hosts: ожидается домен или IP с необязательным портом, без схемы и пути; разделитель "
       "только ;"},
  };
  for (const auto& c : cases) {
    auto r = expand(c.hosts, {c.entry});
    ASSERT_FALSE(r) << c.entry;
    EXPECT_EQ(r.error().message(), c.want) << c.entry;
  }
}

// 200 hosts times a template of about 6000 bytes makes roughly 1.2 MB, which is above 1,048,576.
// Expansion therefore fails with the size message.
TEST(ResolveURLs, ExpansionIsBoundedToOneMebibyte) {
  std::string hosts;
  for (int i = 0; i < 200; ++i)
    hosts += "h" + std::to_string(i) + ";";
  std::string longTemplate = "https://%s/" + std::string(6000, 'p');
  auto r = expand(hosts, {longTemplate});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "manifest_url: слишком большой список адресов после подстановки hosts");
}

TEST(Hosts, AcceptedAndRefused) {
  // Accepted hosts include a port, a trailing dot, bracketed IPv6 with a port and a single label.
  for (const char* good :
       {"mirror-1:8080", "cdn.example.org", "[::1]:443", "10.0.0.1", "a", "example.org."}) {
    EXPECT_TRUE(validateHosts({good})) << good;
  }
  // Refused hosts include a scheme, a path, an empty, zero or out-of-range port, a leading hyphen,
  // a comma, a space, user info, an unclosed bracket, an empty label and a non-numeric port.
  for (const char* bad : {"https://x", "x/y", "x:", "x:0", "x:65536", "-x", "a,b", "a b", "x@y",
                          "[::1", "a..b", "x:80a"}) {
    EXPECT_FALSE(validateHosts({bad})) << bad;
  }
  // SplitHosts trims spaces and drops empty pieces between separators.
  EXPECT_EQ(SplitHosts("a; b;;  "), (std::vector<std::string>{"a", "b"}));
}

TEST(HTTPURL, SchemesUserInfoAndFragments) {
  // The scheme is matched without regard to case.
  EXPECT_TRUE(HTTPURL("HTTPS://Example.org/x"));
  EXPECT_TRUE(HTTPURL("http://127.0.0.1:8080/a?b=c"));
  for (const char* bad : {"https://x/#frag", "ftp://x/y", "/relative", "https://u@x/",
                          "https:///nohost", "https://exa mple/"}) {
    auto r = HTTPURL(bad);
    ASSERT_FALSE(r) << bad;
    // rfind(prefix, 0) == 0 is a prefix test, because the quoted bad value follows the fixed text.
    EXPECT_EQ(r.error().message().rfind("ожидается HTTP(S) URL без логина и пароля: \"", 0), 0u);
  }
}

TEST(NetworkURLs, DefaultsGiveTheSixEmptyLinkAddresses) {
  auto r = Defaults().networkURLs();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<std::string>(6, ""));
}

TEST(BootstrapURLs, TrimmedCheckedAndBounded) {
  // Surrounding spaces are trimmed, but duplicates are kept.
  auto ok = normalizeBootstrapURLs({"  https://a/sets.cfg ", "https://a/sets.cfg"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"https://a/sets.cfg", "https://a/sets.cfg"}));

  std::string prefix = "https://a/";
  // A single URL of exactly 8192 bytes passes, and 8193 fails.
  EXPECT_TRUE(normalizeBootstrapURLs({prefix + std::string(8192 - prefix.size(), 'x')}));
  auto tooLong = normalizeBootstrapURLs({prefix + std::string(8193 - prefix.size(), 'x')});
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message(),
            "settings_url: адрес должен занимать одну строку длиной до 8192 байт");

  // (length + 1) summing to exactly 1 MiB passes; one byte more fails.
  std::vector<std::string> list(128, prefix + std::string(8191 - prefix.size(), 'y'));
  // 128 URLs of 8191 bytes, counting one extra byte each, total 128 × 8192 = 1,048,576, exactly
  // the bound.
  EXPECT_TRUE(normalizeBootstrapURLs(list));
  // The added byte alone puts the sum over the bound, and the short URL pushed next adds more.
  list.back() += "z";
  list.push_back(prefix);
  auto big = normalizeBootstrapURLs(list);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "список settings_url превышает 1 МБ");

  struct Case {
    std::vector<std::string> in;
    std::string want;
  } cases[] = {
      {{}, "укажите хотя бы один settings_url"},
      {{"https://%s/sets.cfg"},
       "settings_url: укажите полный адрес без %s; зеркала задаются повторением settings_url"},
      {{"ftp://a/sets.cfg"},
       "URL sets.cfg: ожидается HTTP(S) URL без логина и пароля: \"ftp://a/sets.cfg\""},
  };
  // The empty list, the %s template and the ftp scheme each fail. The scheme error is reported
  // under "URL sets.cfg".
  for (const auto& c : cases) {
    auto r = normalizeBootstrapURLs(c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace kestrune
