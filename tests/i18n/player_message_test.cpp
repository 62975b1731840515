/*
 * Checks that PlayerMessage replaces each network address in a message with the bracketed
 * placeholder of the settings language, while file names, paths, version numbers and plain words
 * stay as they are. Hosts named in the settings, and hosts of URLs passed as a third argument, are
 * hidden even when no pattern would take them for addresses, and a placeholder that was put in is
 * never matched again. The address scanners are compared with regular expressions they must agree
 * with. Each scanner is called again from the end of its last span, which must give the same
 * non-overlapping leftmost matches as std::sregex_iterator.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>

#include "core/settings/player_message.h"
#include "core/settings/settings.h"
#include "core/settings/urls.h"

namespace kestrune {
namespace {

// Defaults gives every other field its built-in value; only the language is fixed, so the expected
// strings can carry the English placeholder.
Settings english() {
  Settings s = Defaults();
  s.Language = "en";
  return s;
}

// Quoted URLs, percent-encoded or JSON-escaped separators, other schemes, bare hosts with ports
// and bracketed IPv6 each collapse to one placeholder, while Windows paths and dotted file names
// stay whole.
TEST(PlayerMessage, HidesAddressesAndKeepsFileNames) {
  const Settings s = english();
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"Could not load sets.cfg: Get \"https://cdn.example.net/upd/sets.cfg\": EOF",
       "Could not load sets.cfg: Get \"[server address]\": EOF"},
      {"connect 10.1.2.3:21: refused", "connect [server address]: refused"},
      {"File checksum mismatch: system.ini", "File checksum mismatch: system.ini"},
      {"Game client not found: C:\\Game\\system\\L2.exe",
       "Game client not found: C:\\Game\\system\\L2.exe"},
      {"Updated: SYSTEM/Interface.U and maps/17_21.unr",
       "Updated: SYSTEM/Interface.U and maps/17_21.unr"},
      // Encoded colon and slashes, JSON-escaped slashes, other schemes.
      {"url=https%3A%2F%2Fhost.example%2Fx next", "url=[server address] next"},
      {"{\"u\":\"http:\\/\\/h.example\\/a\"}", "{\"u\":\"[server address]\"}"},
      {"ftp://10.0.0.1/a and sftp://box/b", "[server address] and [server address]"},
      {"<HTTPS://Mirror.Example.org:8443/a?b=c>", "<[server address]>"},
      // Bare host names with and without a port; IPv6.
      {"dial tcp mirror.example.net:443: timeout", "dial tcp [server address]: timeout"},
      {"via [2001:db8::1]:8080 or [::1]", "via [server address] or [server address]"},
      // A file name keeps even with a host-like prefix; a version number is no host.
      {"archive client/data.pak failed", "archive client/data.pak failed"},
      {"version 1.2.3 is ready", "version 1.2.3 is ready"},
      {"no address here", "no address here"},
      {"", ""},
  };
  // Streaming the input into each failure names the case, since every row shares this one
  // expectation.
  for (const auto& c : cases)
    EXPECT_EQ(PlayerMessage(c.text, s), c.want) << c.text;
}

// Only what is an address is hidden: a file whose extension is also a
// top-level domain (.map, .mov, .zip) is a file, in a path or on its own.
TEST(PlayerMessage, FileNamesThatLookLikeDomainsStayAndAddressesGo) {
  // Cyrillic folder names must not break a path into a host-like tail; level01.map stays whole
  // whether it stands alone or after a folder, while evil.com and evil.example, set off by blanks,
  // a colon-space or parentheses, are hidden.
  const Settings s = english();
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"Updated: Карты/уровень.map", "Updated: Карты/уровень.map"},
      {"Updated: Карты/уровень1.map", "Updated: Карты/уровень1.map"},
      {"Updated: maps/level01.map", "Updated: maps/level01.map"},
      {"Updated: level01.map", "Updated: level01.map"},
      {"Updated: Videos\\intro.mov", "Updated: Videos\\intro.mov"},
      {"Updated: intro.mp4", "Updated: intro.mp4"},
      {"Retry 1: data/patch.zip: Archive is damaged",
       "Retry 1: data/patch.zip: Archive is damaged"},
      {"Updated: videos/trailer.webm", "Updated: videos/trailer.webm"},
      {"Updated: Карты/arena.v2", "Updated: Карты/arena.v2"},
      // Addresses stand apart from what surrounds them.
      {"Redirect outside sets.cfg blocked: evil.com",
       "Redirect outside sets.cfg blocked: [server address]"},
      {"blocked: files.example.org:8443", "blocked: [server address]"},
      {"сервер evil.example недоступен", "сервер [server address] недоступен"},
      {"(cdn.example.net)", "([server address])"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlayerMessage(c.text, s), c.want) << c.text;
}

TEST(PlayerMessage, UsesThePlaceholderOfTheSettingsLanguage) {
  // Starts from Defaults instead of english() because each pass sets the language itself; the auto
  // pair shows it takes the English placeholder.
  Settings s = Defaults();
  const std::pair<const char*, const char*> languages[] = {
      {"ru", "[адрес сервера]"},        {"en", "[server address]"},
      {"uk", "[адреса сервера]"},       {"es", "[dirección del servidor]"},
      {"pt", "[endereço do servidor]"}, {"el", "[διεύθυνση διακομιστή]"},
      {"auto", "[server address]"},
  };
  for (const auto& [code, placeholder] : languages) {
    s.Language = code;
    // The address sits between two plain words, so the expected text is just the placeholder
    // spliced between them.
    EXPECT_EQ(PlayerMessage("x 192.168.0.1 y", s), std::string("x ") + placeholder + " y") << code;
  }
}

TEST(PlayerMessage, HidesEveryHostTheSettingsName) {
  Settings s = english();
  // Neither host has a dot, so only this list makes them addresses; the first case shows matching
  // ignores case (CDN against cdn), and mirror-2 is hidden both with and without its port.
  s.Hosts = {"cdn", "mirror-2:8080"};
  s.Update.ManifestURLs = {"https://%s/upd/link.csv"};
  // ArchiveURLs and Support add files.internal and help.internal through their URLs; the %s
  // template contributes no host of its own.
  s.Update.ArchiveURLs = {"https://files.internal/upd/client"};
  s.Links.Support = "https://help.internal/ask";
  // Passed as the third argument, this URL's host is hidden both with its port and bare.
  const std::vector<std::string> builtIn = {"https://boot.internal:9443/sets.cfg"};
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      // Single-label hosts that no pattern would recognise.
      {"lookup CDN failed", "lookup [server address] failed"},
      {"connect mirror-2:8080 refused; mirror-2 down",
       "connect [server address] refused; [server address] down"},
      {"host files.internal", "host [server address]"},
      {"HELP.INTERNAL is slow", "[server address] is slow"},
      {"boot.internal:9443 and boot.internal", "[server address] and [server address]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlayerMessage(c.text, s, builtIn), c.want) << c.text;
}

TEST(PlayerMessage, NeverRewritesThePlaceholderItself) {
  Settings s = english();
  // Both words occur inside the English placeholder; the expected text shows each host replaced
  // once and the inserted placeholder left as it is.
  s.Hosts = {"server", "address"};
  s.Update.ManifestURLs = {"https://%s/link.csv"};
  EXPECT_EQ(PlayerMessage("Get https://server/link.csv failed: server busy", s),
            "Get [server address] failed: [server address] busy");
  // The same holds for the Spanish placeholder, which contains the host servidor.
  s.Language = "es";
  s.Hosts = {"servidor"};
  EXPECT_EQ(PlayerMessage("https://x.example/a servidor", s),
            "[dirección del servidor] [dirección del servidor]");
}

TEST(PlayerMessage, BadSettingsStillHideWhatCanBeKnown) {
  Settings s = english();
  s.Update.ManifestURLs = {"https://%s/link.csv"};  // a template without hosts
  // networkURLs reports failure for these settings, yet the host gate from the built-in URL and a
  // literal IPv4 address are still hidden.
  ASSERT_FALSE(s.networkURLs());
  EXPECT_EQ(PlayerMessage("origin gate failed", s, {"http://gate/x"}),
            "origin [server address] failed");
  EXPECT_EQ(PlayerMessage("at 10.0.0.7", s), "at [server address]");
}

TEST(PlayerMessage, LongMessagesDoNotExhaustTheStack) {
  const Settings s = english();
  // A 300000-character token is hidden after a scheme and when it ends in a dotted domain, and
  // kept when it stands alone without a dot.
  const std::string token(300000, 'a');
  std::string text = "see https://" + token + " and " + token + ".example.com " + token;
  EXPECT_EQ(PlayerMessage(text, s), "see [server address] and [server address] " + token);
  std::string dashes;
  // A 100000-character run of letters and hyphens with no dot must come back unchanged.
  for (int i = 0; i < 50000; ++i)
    dashes += "a-";
  EXPECT_EQ(PlayerMessage(dashes, s), dashes);
}

// The scanners against the regular expressions they stand for, on many short
// random texts built from the pieces those expressions care about.
struct Scanner {
  // find returns the next span starting at or after the given offset, or nothing; re is the
  // expression the scanner must agree with.
  const char* name;
  std::function<std::optional<TextSpan>(std::string_view, std::size_t)> find;
  std::regex re;
};

// Records each match as a [begin, end) offset pair, in the order std::sregex_iterator yields them.
std::vector<std::pair<std::size_t, std::size_t>> regexMatches(const std::string& text,
                                                              const std::regex& re) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.emplace_back(it->position(), it->position() + it->length());
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> scannerMatches(const std::string& text,
                                                                const Scanner& scanner) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // Resuming at the end of the last span keeps matches non-overlapping, as sregex_iterator
  // continues after a match.
  for (auto span = scanner.find(text, 0); span; span = scanner.find(text, span->end)) {
    out.emplace_back(span->begin, span->end);
  }
  return out;
}

TEST(AddressScanners, MatchLikeTheRegularExpressions) {
  // The URL and host expressions ignore case; the IPv6 class lists both letter cases and IPv4 uses
  // only digits.
  const auto icase = std::regex::ECMAScript | std::regex::icase;
  const Scanner scanners[] = {
      {"url", findAddressURL,
       std::regex(R"(\b(?:https?|ftps?|sftp)(?::|%3a)(?:(?:/|\\/|%2f)){2}[^\s<>"'\x60]+)", icase)},
      {"ipv6", findBracketedIPv6, std::regex(R"(\[[0-9a-fA-F:]+\](?::[0-9]+)?)")},
      {"ipv4", findIPv4, std::regex(R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}(?::[0-9]+)?\b)")},
      {"host", findDottedHost,
       std::regex(
           R"(\b(?:[a-z0-9_](?:[a-z0-9_-]*[a-z0-9_])?\.)+[a-z][a-z0-9-]{1,62}(?::[0-9]+)?\b)",
           icase)},
  };
  // Single characters and the near-complete parts that make matches likely.
  const std::vector<std::string> pieces = {
      "http", "https", "HTTPS",   "ftp",          "ftps",     "sftp",    "x",  ":",    "%3a",
      "%3A",  "/",     "\\/",     "%2f",          "%2F",      "a",       "Z",  "_",    "-",
      ".",    "0",     "1",       "12",           "255",      "1234",    "[",  "]",    "::",
      "f",    "db8",   " ",       "\"",           "<",        "`",       "\t", "é",    "com",
      "ini",  "ex-",   "q1",      "http://",      "sftp:\\/", "FTPS%3a", "//", "1.",   "22.",
      "333.", "4444.", "1.2.3.",  "10.0.0.1",     ":80",      ":443x",   "a.", "b-c.", "-d.",
      "e_.",  "[::1]", "[fe80::", "host.example", "sys.ini"};
  // A fixed seed rebuilds the same 25000 texts on every run, so a printed mismatch can be
  // reproduced.
  std::mt19937 random(20261201);
  for (int n = 0; n < 25000; ++n) {
    std::string text;
    // Each text joins 1 to 10 pieces, short enough that partial schemes, dotted numbers and
    // bracket fragments meet often.
    int count = 1 + static_cast<int>(random() % 10);
    for (int i = 0; i < count; ++i)
      text += pieces[random() % pieces.size()];
    for (const auto& scanner : scanners) {
      // ASSERT stops at the first disagreement and prints the scanner's name with the text.
      ASSERT_EQ(scannerMatches(text, scanner), regexMatches(text, scanner.re))
          << scanner.name << " on \"" << text << "\"";
    }
  }
}

TEST(AddressScanners, LongestTopLevelLabelAndPortRules) {
  // Returns the first dotted host in the text, or an empty string when none is found.
  auto host = [](std::string_view text) {
    auto span = findDottedHost(text, 0);
    return span ? std::string(text.substr(span->begin, span->end - span->begin)) : std::string();
  };
  EXPECT_EQ(host("go www.example.c now"), "www.example");
  EXPECT_EQ(host("a.com-b x"), "a.com-b");
  // An underscore cannot sit in a top-level label, and the word boundary between - and _ ends the
  // match at a.com-.
  EXPECT_EQ(host("a.com-_ x"), "a.com-");
  // A port must end at a word boundary; in :80x it does not, so the port is dropped and the host
  // ends before the colon.
  EXPECT_EQ(host("h.example:80x"), "h.example");
  EXPECT_EQ(host("h.example:80 x"), "h.example:80");
  // The top-level label would be b plus 70 letters, over the 63 allowed, and no boundary falls
  // inside the run, so nothing matches.
  EXPECT_EQ(host(std::string("a.b") + std::string(70, 'c')), "");
  EXPECT_EQ(host("_x.y9"), "_x.y9");
  // A label cannot start with a hyphen, so the match begins one character later.
  EXPECT_EQ(host("-x.yy"), "x.yy");
  // Upper-case extensions and names with several dots count as file names; a host with a port and
  // a .com name do not.
  EXPECT_TRUE(isFileNameMatch("system.INI"));
  EXPECT_TRUE(isFileNameMatch("a.b.webp"));
  EXPECT_FALSE(isFileNameMatch("host.example:8080"));
  EXPECT_FALSE(isFileNameMatch("example.com"));
}

}  // namespace
}  // namespace kestrune
