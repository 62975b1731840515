#include "core/settings/urls.h"

// The system's address parser: Windows' and, in the native build, the C
// library's.
#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/utf.h"
#include "core/settings/settings.h"

namespace kestrune {

namespace {

// The cap on the summed bytes of one address list; a single settings address is held to the
// smaller limit below.
constexpr std::size_t kMaxURLListBytes = 1048576;
constexpr std::size_t kMaxBootstrapURLBytes = 8192;

// Empty text is not digits, so callers test for an empty port before calling; signs and spaces
// fail too.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters that may stand in a host as written (reg-name, IPv4, or the
// inside of an IPv6 literal), after percent-encoding has been accepted.
bool validHostChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80)
    return true;  // internationalised names are the parser's choice
  return std::isalnum(u) || std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Splits "host[:port]" as an authority. Fails on a malformed port or host.
bool splitAuthority(std::string_view auth, std::string& host, std::string& port) {
  // Bracketed form, for example "[::1]:8080" gives host "::1" and port "8080"; the host ends at
  // the first "]" and only ":" plus digits may follow it. "[::1]:" is accepted with an empty port.
  if (!auth.empty() && auth[0] == '[') {
    auto close = auth.find(']');
    if (close == std::string_view::npos)
      return false;
    host = std::string(auth.substr(1, close - 1));
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return false;
      port = std::string(rest.substr(1));
      if (!port.empty() && !isDigits(port))
        return false;
    }
    if (host.empty())
      return false;
    // Inside brackets only hex digits, ":", "." and "%" may appear; whether the text is a real
    // IPv6 address is left to IsIPAddress in validHost.
    for (char c : host) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%')) {
        return false;
      }
    }
    return true;
  }
  // Unbracketed: the last colon splits off the port, so "example.com:80" gives "example.com" and
  // "80". ":80" passes with an empty host, which HTTPURL rejects later.
  auto colon = auth.rfind(':');
  if (colon != std::string_view::npos) {
    host = std::string(auth.substr(0, colon));
    port = std::string(auth.substr(colon + 1));
    if (!port.empty() && !isDigits(port))
      return false;
  } else {
    host = std::string(auth);
  }
  return std::all_of(host.begin(), host.end(), validHostChar);
}

}  // namespace

std::optional<ParsedURL> ParseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == ' ')
      return std::nullopt;
  }
  ParsedURL u;
  // scheme
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])))
    return std::nullopt;
  for (char c : scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return std::nullopt;
    }
  }
  u.scheme = LowerASCII(scheme);
  std::string_view rest = text.substr(colon + 1);
  // The fragment is cut before the query is searched, so a "?" after "#" belongs to the dropped
  // fragment; only the flag is kept.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) != "//") {
    u.path = std::string(rest);
    return u;  // no authority: callers that need a host reject it
  }
  rest = rest.substr(2);
  std::size_t slash = rest.find('/');
  std::string_view auth = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  // The authority ends at the first "/", and user information is everything up to the last "@" in
  // it; it is stripped here and only flagged.
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    u.has_userinfo = true;
    auth = auth.substr(at + 1);
  }
  u.authority = std::string(auth);
  if (!splitAuthority(auth, u.host, u.port))
    return std::nullopt;
  return u;
}

Result<ParsedURL> HTTPURL(std::string_view text) {
  auto u = ParseURL(text);
  if (!u || u->host.empty() || (u->scheme != "http" && u->scheme != "https") || u->has_userinfo ||
      u->has_fragment) {
    return Failf("ожидается HTTP(S) URL без логина и пароля: %q", text);
  }
  return *u;
}

std::vector<std::string> SplitHosts(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Using "<=" lets the text after the last ";" be processed; empty text yields one empty piece,
  // which is dropped. "a; ;b;" gives ["a", "b"].
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string piece = TrimSpace(text.substr(start, end - start));
    if (!piece.empty())
      out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

bool IsIPAddress(std::string_view text) {
  // A copy, because inet_pton needs a NUL-terminated string. Any colon selects IPv6 parsing.
  std::string s(text);
  in_addr v4{};
  in6_addr v6{};
  if (s.find(':') != std::string::npos)
    return inet_pton(AF_INET6, s.c_str(), &v6) == 1;
  // inet_pton accepts only the dotted-quad form, as an address parser should.
  return inet_pton(AF_INET, s.c_str(), &v4) == 1;
}

namespace {

bool validDomain(std::string_view name) {
  // One trailing root dot is allowed. Then the name may be at most 253 bytes, each label 1..63
  // letters, digits or hyphens, without a hyphen at either end. Bytes from 0x80 are rejected
  // explicitly, so the result does not depend on the locale of isalnum.
  if (!name.empty() && name.back() == '.')
    name.remove_suffix(1);
  if (name.empty() || name.size() > 253)
    return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos)
      end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-') ||
          static_cast<unsigned char>(c) >= 0x80) {
        return false;
      }
    }
    if (end == name.size())
      return true;
    start = end + 1;
  }
}

bool validHost(const std::string& h) {
  // Surrounding whitespace is refused rather than trimmed, so the host must be written exactly.
  if (h.empty() || TrimSpace(h) != h)
    return false;
  // The explicit length makes the embedded NUL part of the character set.
  if (h.find_first_of(std::string_view("/\\?#@%;, \t\r\n\0", 14)) != std::string::npos) {
    return false;
  }
  // A trailing ":" is refused here because splitAuthority accepts an empty port.
  if (h.back() == ':')
    return false;
  // The round trip must reproduce h as the authority unchanged, so nothing may have been taken as
  // user information, path, query or fragment.
  auto parsed = ParseURL("http://" + h);
  if (!parsed || parsed->has_userinfo || !parsed->path.empty() || parsed->has_query ||
      parsed->has_fragment || parsed->authority != h) {
    return false;
  }
  // The port is what follows the last ":" outside brackets.
  std::string host = h;
  std::string port;
  std::size_t close = h.rfind(']');
  std::size_t colon = h.rfind(':');
  bool bracketed = h[0] == '[';
  // A colon inside the brackets is part of the IPv6 address, not a port separator.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    if (!bracketed && h.find(':') != colon) {
      host = h;  // bare IPv6 address without a port
    } else {
      host = h.substr(0, colon);
      port = h.substr(colon + 1);
    }
  }
  if (!port.empty()) {
    // At most five digits, so std::stol cannot overflow; then 1..65535, so ":0" and ":70000" fail.
    if (!isDigits(port) || port.size() > 5)
      return false;
    long n = std::stol(port);
    if (n < 1 || n > 65535)
      return false;
  }
  if (bracketed) {
    if (host.size() < 2 || host.back() != ']')
      return false;
    std::string inner = host.substr(1, host.size() - 2);
    return inner.find(':') != std::string::npos && IsIPAddress(inner);
  }
  return IsIPAddress(host) || validDomain(host);
}

}  // namespace

// Stops at the first bad host; the message names the rules but not the host. An empty list passes.
Status validateHosts(const std::vector<std::string>& hosts) {
  for (const auto& h : hosts) {
    if (!validHost(h)) {
      return Fail(Error(
          "hosts: ожидается домен или IP с необязательным портом, без схемы и пути; разделитель "
          "только ;"));
    }
  }
  return {};
}

// Addresses come back trimmed, in input order, with duplicates kept; an empty list fails.
Result<std::vector<std::string>> normalizeBootstrapURLs(const std::vector<std::string>& urls) {
  if (urls.empty())
    return Failf("укажите хотя бы один settings_url");
  std::vector<std::string> out;
  out.reserve(urls.size());
  std::size_t total = 0;
  for (const auto& raw : urls) {
    std::string u = TrimSpace(raw);
    // Settings addresses are not template-expanded, so "%s" is refused outright ("%%s" prints a
    // literal "%s").
    if (u.find("%s") != std::string::npos) {
      return Failf(
          "settings_url: укажите полный адрес без %%s; зеркала задаются повторением "
          "settings_url");
    }
    if (auto parsed = HTTPURL(u); !parsed)
      return Failf("URL sets.cfg: %w", parsed.error());
    if (u.size() > kMaxBootstrapURLBytes ||
        u.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Failf("settings_url: адрес должен занимать одну строку длиной до 8192 байт");
    }
    // Each address is counted with one extra byte, so the 1 MiB cap covers the addresses and a
    // separator each.
    total += u.size() + 1;
    if (total > kMaxURLListBytes)
      return Failf("список settings_url превышает 1 МБ");
    out.push_back(std::move(u));
  }
  return out;
}

namespace {

// A template's host part must be exactly "%s" and the scheme http(s).
bool validTemplate(std::string_view t) {
  std::size_t first = t.find("%s");
  if (first == std::string_view::npos || t.find("%s", first + 2) != std::string_view::npos) {
    return false;
  }
  std::size_t sep = t.find("://");
  if (sep == std::string_view::npos)
    return false;
  std::string scheme = LowerASCII(t.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    return false;
  std::string_view rest = t.substr(sep + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  return host == "%s";
}

}  // namespace

Result<std::vector<std::string>> Settings::resolveURLs(
    std::string_view key,
    const std::vector<std::string>& entries) const {
  // Hosts is checked before any expansion, so every substituted host has passed validHost.
  if (auto ok = validateHosts(Hosts); !ok)
    return Fail(ok.error());
  // A sets.cfg may list thousands of mirror hosts: what was seen is kept in
  // sets, so that the work grows with the number of addresses, not with its
  // square.
  std::vector<std::string> result;
  std::unordered_set<std::string> emitted;
  std::size_t bytes = 0;
  // The duplicate test comes before parsing, so a repeat is neither reparsed nor counted. Only the
  // address bytes count toward the cap, with no separator byte, unlike normalizeBootstrapURLs. The
  // first occurrence keeps its place in the result.
  auto emit = [&](std::string address) -> Status {
    if (emitted.contains(address))
      return {};
    if (auto parsed = HTTPURL(address); !parsed)
      return Failf("%s: %w", key, parsed.error());
    bytes += address.size();
    if (bytes > kMaxURLListBytes) {
      return Failf("%s: слишком большой список адресов после подстановки hosts", key);
    }
    emitted.insert(address);
    result.push_back(std::move(address));
    return {};
  };
  // The string_views point into entries and Hosts, which outlive both sets.
  std::unordered_set<std::string_view> seenEntries;
  for (const std::string& entry : entries) {
    if (!seenEntries.insert(entry).second)
      continue;
    std::size_t at = entry.find("%s");
    // A plain entry is emitted as written; an empty entry therefore fails in HTTPURL.
    if (at == std::string::npos) {
      if (auto ok = emit(entry); !ok)
        return Fail(ok.error());
      continue;
    }
    if (!validTemplate(entry)) {
      return Failf("%s: используйте один %%s вместо хоста, например https://%%s/upd/file", key);
    }
    if (Hosts.empty())
      return Failf("%s: для шаблона с %%s заполните hosts", key);
    std::unordered_set<std::string_view> seenHosts;
    for (const std::string& host : Hosts) {
      if (!seenHosts.insert(host).second)
        continue;
      if (auto ok = emit(entry.substr(0, at) + host + entry.substr(at + 2)); !ok)
        return Fail(ok.error());
    }
  }
  return result;
}

// Duplicates are removed only within each key, so one address may appear under several keys.
Result<std::vector<std::string>> Settings::networkURLs() const {
  if (auto ok = validateHosts(Hosts); !ok)
    return Fail(ok.error());
  std::vector<std::string> out;
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"manifest_url", &Update.ManifestURLs},
      {"archive_url", &Update.ArchiveURLs},
      {"launcher_url", &SelfUpdate.URLs},
      {"background_url", &Theme.BackgroundURLs},
  };
  for (const auto& [key, entries] : lists) {
    auto resolved = resolveURLs(key, *entries);
    if (!resolved)
      return Fail(resolved.error());
    out.insert(out.end(), resolved->begin(), resolved->end());
  }
  // Settings addresses and the six links are appended as written, without template expansion or
  // removal of duplicates. Empty links are kept, and Settings::Validate skips them.
  out.insert(out.end(), Launcher.SettingsURLs.begin(), Launcher.SettingsURLs.end());
  for (const std::string* link : {&Links.Registration, &Links.Account, &Links.Community,
                                  &Links.Telegram, &Links.Support, &Links.DiscordSupport}) {
    out.push_back(*link);
  }
  return out;
}

}  // namespace kestrune
