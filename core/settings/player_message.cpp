#include "core/settings/player_message.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "core/settings/settings.h"
#include "core/settings/translations.h"
#include "core/settings/urls.h"

namespace kestrune {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A word character of "\b": ASCII letters, digits and "_" only.
bool isWord(char c) {
  return isAlpha(c) || isDigit(c) || c == '_';
}
char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equalFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerASCII(x) == lowerASCII(y);
         });
}
bool startsWithFold(std::string_view text, std::size_t at, std::string_view prefix) {
  return at <= text.size() && equalFoldASCII(text.substr(at, prefix.size()), prefix);
}

// "\b" at position i: exactly one of the neighbours is a word character.
bool boundaryAt(std::string_view s, std::size_t i) {
  bool before = i > 0 && isWord(s[i - 1]);
  bool after = i < s.size() && isWord(s[i]);
  return before != after;
}

std::size_t runOf(std::string_view s, std::size_t at, bool (*pred)(char)) {
  std::size_t i = at;
  while (i < s.size() && pred(s[i]))
    ++i;
  return i - at;
}

// A complete address ends before white space, an angle bracket, a quote or a
// back-quote.
bool isURLChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '<' ||
           c == '>' || c == '"' || c == '\'' || c == '`');
}
bool isLabelChar(char c) {
  return isWord(c) || c == '-';
}
bool isTLDChar(char c) {
  return isAlpha(c) || isDigit(c) || c == '-';
}

// The end of "<scheme>:<sep><sep><tail>" starting at i, or 0.
std::size_t urlAt(std::string_view s, std::size_t i) {
  // Alternatives in the order a backtracking engine tries them.
  static constexpr std::array<std::string_view, 5> kSchemes = {"https", "http", "ftps", "ftp",
                                                               "sftp"};
  for (std::string_view scheme : kSchemes) {
    if (!startsWithFold(s, i, scheme))
      continue;
    std::size_t j = i + scheme.size();
    if (j < s.size() && s[j] == ':') {
      j += 1;
    } else if (startsWithFold(s, j, "%3a")) {
      j += 3;
    } else {
      continue;
    }
    bool separators = true;
    for (int n = 0; n < 2 && separators; ++n) {
      if (j < s.size() && s[j] == '/') {
        j += 1;
      } else if (s.substr(j, 2) == "\\/") {
        j += 2;
      } else if (startsWithFold(s, j, "%2f")) {
        j += 3;
      } else {
        separators = false;
      }
    }
    if (!separators)
      continue;
    std::size_t tail = runOf(s, j, isURLChar);
    if (tail > 0)
      return j + tail;
  }
  return 0;
}

// The end of an optional ":digits" port at e that is followed by a word
// boundary, or 0.
std::size_t portWithBoundary(std::string_view s, std::size_t e) {
  if (e < s.size() && s[e] == ':') {
    std::size_t digits = runOf(s, e + 1, isDigit);
    if (digits > 0 && boundaryAt(s, e + 1 + digits))
      return e + 1 + digits;
  }
  return 0;
}

// Replaces spans of a message by a placeholder. Hidden spans are never looked
// at again, so a later rule (a bare host name such as "server") cannot match
// inside the placeholder text that an earlier rule put in.
class Redactor {
 public:
  using Finder = std::function<std::optional<TextSpan>(std::string_view, std::size_t)>;

  explicit Redactor(std::string_view text) { pieces_.push_back({std::string(text), false}); }

  void hide(const Finder& find) {
    std::vector<Piece> out;
    for (auto& piece : pieces_) {
      if (piece.hidden) {
        out.push_back(std::move(piece));
        continue;
      }
      std::string_view s = piece.text;
      std::size_t plain = 0;
      for (std::size_t from = 0; from <= s.size();) {
        auto span = find(s, from);
        if (!span || span->end <= span->begin)
          break;
        if (span->begin > plain) {
          out.push_back({std::string(s.substr(plain, span->begin - plain)), false});
        }
        out.push_back({std::string(), true});
        plain = from = span->end;
      }
      if (plain < s.size() || s.empty())
        out.push_back({std::string(s.substr(plain)), false});
    }
    pieces_ = std::move(out);
  }

  std::string join(std::string_view placeholder) const {
    std::string out;
    for (const auto& piece : pieces_)
      out += piece.hidden ? std::string(placeholder) : piece.text;
    return out;
  }

  static std::size_t findFold(std::string_view s, std::string_view needle, std::size_t from) {
    if (needle.empty() || from > s.size())
      return std::string_view::npos;
    auto at = std::search(s.begin() + from, s.end(), needle.begin(), needle.end(),
                          [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
    return at == s.end() ? std::string_view::npos : static_cast<std::size_t>(at - s.begin());
  }

 private:
  struct Piece {
    std::string text;
    bool hidden;
  };
  std::vector<Piece> pieces_;
};

// Whether a dotted-host match is part of a file path: right after a path
// separator, or joined to letters outside ASCII ("Карты/уровень1.map": the
// match is "1.map"). An address stands apart from what surrounds it.
bool inFilePath(std::string_view s, TextSpan span) {
  auto outsideASCII = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (span.begin > 0) {
    char before = s[span.begin - 1];
    if (before == '/' || before == '\\' || outsideASCII(before))
      return true;
  }
  return span.end < s.size() && outsideASCII(s[span.end]);
}

// The inputs a scrubber is built from: the same inputs build the same one.
struct scrubberKey {
  std::string language;
  std::vector<std::string> hosts;
  std::array<std::vector<std::string>, 5> lists;
  std::array<std::string, 6> links;
  std::vector<std::string> extra;

  scrubberKey(const Settings& s, const std::vector<std::string>& extraAddresses)
      : language(s.Language),
        hosts(s.Hosts),
        lists{s.Update.ManifestURLs, s.Update.ArchiveURLs, s.SelfUpdate.URLs,
              s.Theme.BackgroundURLs, s.Launcher.SettingsURLs},
        links{s.Links.Registration, s.Links.Account, s.Links.Community,
              s.Links.Telegram,     s.Links.Support, s.Links.DiscordSupport},
        extra(extraAddresses) {}

  // Compared in place, without copying the settings' lists for every line.
  bool matches(const Settings& s, const std::vector<std::string>& extraAddresses) const {
    return language == s.Language && hosts == s.Hosts && lists[0] == s.Update.ManifestURLs &&
           lists[1] == s.Update.ArchiveURLs && lists[2] == s.SelfUpdate.URLs &&
           lists[3] == s.Theme.BackgroundURLs && lists[4] == s.Launcher.SettingsURLs &&
           links[0] == s.Links.Registration && links[1] == s.Links.Account &&
           links[2] == s.Links.Community && links[3] == s.Links.Telegram &&
           links[4] == s.Links.Support && links[5] == s.Links.DiscordSupport &&
           extra == extraAddresses;
  }
};

}  // namespace

AddressScrubber::AddressScrubber(const Settings& settings,
                                 const std::vector<std::string>& extraAddresses)
    : placeholder_(translate(settings.Language, kServerAddressText)) {
  // Every address the settings can contact, the extra addresses, and the
  // mirror hosts, each as host with port and as bare host.
  std::vector<std::string> addresses;
  if (auto urls = settings.networkURLs())
    addresses = std::move(*urls);
  addresses.insert(addresses.end(), extraAddresses.begin(), extraAddresses.end());
  for (const auto& host : settings.Hosts)
    addresses.push_back("http://" + host);
  for (const auto& address : addresses) {
    auto parsed = ParseURL(address);
    if (!parsed || parsed->host.empty())
      continue;
    for (std::string host : {parsed->hostPort(), parsed->host}) {
      for (char& c : host)
        c = lowerASCII(c);
      if (hosts_.insert(host).second)
        lengths_.push_back(host.size());
    }
  }
  std::sort(lengths_.begin(), lengths_.end(), std::greater<>());
  lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
}

std::optional<TextSpan> AddressScrubber::knownHostAt(std::string_view s, std::size_t from) const {
  if (hosts_.empty())
    return std::nullopt;
  // The leftmost known host, the longest one there (a host with its port
  // before the bare host).
  std::string probe;
  for (std::size_t i = from; i < s.size(); ++i) {
    for (std::size_t len : lengths_) {
      if (len > s.size() - i)
        continue;
      probe.assign(s.substr(i, len));
      for (char& c : probe)
        c = lowerASCII(c);
      if (hosts_.contains(probe))
        return TextSpan{i, i + len};
    }
  }
  return std::nullopt;
}

std::string AddressScrubber::operator()(std::string_view text) const {
  Redactor message(text);
  message.hide(findAddressURL);
  message.hide([this](std::string_view s, std::size_t from) { return knownHostAt(s, from); });
  message.hide(findBracketedIPv6);
  message.hide(findIPv4);
  message.hide([](std::string_view s, std::size_t from) -> std::optional<TextSpan> {
    // File names such as "system.ini" and "Карты/уровень.map" look like
    // host names and stay.
    for (auto span = findDottedHost(s, from); span; span = findDottedHost(s, span->end)) {
      if (!isFileNameMatch(s.substr(span->begin, span->end - span->begin)) &&
          !inFilePath(s, *span)) {
        return span;
      }
    }
    return std::nullopt;
  });
  return message.join(placeholder_);
}

std::optional<TextSpan> findAddressURL(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!isAlpha(s[i]) || !boundaryAt(s, i))
      continue;
    if (std::size_t end = urlAt(s, i))
      return TextSpan{i, end};
  }
  return std::nullopt;
}

std::optional<TextSpan> findBracketedIPv6(std::string_view s, std::size_t from) {
  auto hexOrColon = [](char c) { return isHex(c) || c == ':'; };
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] != '[')
      continue;
    std::size_t j = i + 1;
    while (j < s.size() && hexOrColon(s[j]))
      ++j;
    if (j == i + 1 || j >= s.size() || s[j] != ']')
      continue;
    std::size_t end = j + 1;
    if (end < s.size() && s[end] == ':') {
      std::size_t digits = runOf(s, end + 1, isDigit);
      if (digits > 0)
        end += 1 + digits;
    }
    return TextSpan{i, end};
  }
  return std::nullopt;
}

std::optional<TextSpan> findIPv4(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!isDigit(s[i]) || !boundaryAt(s, i))
      continue;
    // Each of the first three octets must run up to its ".", so it is the
    // whole digit run; the last one is followed by a boundary or a port.
    std::size_t p = i;
    bool ok = true;
    for (int octet = 0; octet < 3 && ok; ++octet) {
      std::size_t r = runOf(s, p, isDigit);
      ok = r >= 1 && r <= 3 && p + r < s.size() && s[p + r] == '.';
      p += r + 1;
    }
    if (!ok)
      continue;
    std::size_t r = runOf(s, p, isDigit);
    if (r < 1 || r > 3)
      continue;
    std::size_t e = p + r;
    if (std::size_t withPort = portWithBoundary(s, e))
      return TextSpan{i, withPort};
    if (boundaryAt(s, e))
      return TextSpan{i, e};
  }
  return std::nullopt;
}

std::optional<TextSpan> findDottedHost(std::string_view s, std::size_t from) {
  std::vector<std::size_t> tldStarts;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (!isWord(s[i]) || !boundaryAt(s, i))
      continue;
    // The labels: each one the whole run of label characters up to a ".",
    // not ending in "-". Greedy repetition takes as many as there are.
    tldStarts.clear();
    std::size_t p = i;
    std::size_t firstRunEnd = i + runOf(s, i, isLabelChar);
    while (p < s.size() && isWord(s[p])) {
      std::size_t q = p + runOf(s, p, isLabelChar);
      if (q >= s.size() || s[q] != '.' || s[q - 1] == '-')
        break;
      p = q + 1;
      tldStarts.push_back(p);
    }
    // Backtracking: the most labels first, then fewer; the longest top-level
    // label first, with a port before without.
    for (auto k = tldStarts.rbegin(); k != tldStarts.rend(); ++k) {
      std::size_t t0 = *k;
      if (t0 >= s.size() || !isAlpha(s[t0]))
        continue;
      std::size_t run = runOf(s, t0 + 1, isTLDChar);
      for (std::size_t len = std::min<std::size_t>(run, 62); len >= 1; --len) {
        std::size_t e = t0 + 1 + len;
        if (len == run) {
          if (std::size_t withPort = portWithBoundary(s, e))
            return TextSpan{i, withPort};
        }
        if (boundaryAt(s, e))
          return TextSpan{i, e};
      }
    }
    // Any later start inside the same first label sees the same labels and
    // fails the same way.
    if (firstRunEnd > i + 1)
      i = firstRunEnd - 1;
  }
  return std::nullopt;
}

bool isFileNameMatch(std::string_view match) {
  // The files of a game client and of the program itself; several are also
  // top-level domains (.map, .mov, .zip), but in a message they are files.
  static constexpr std::array<std::string_view, 49> kExtensions = {
      "7z",   "avi", "bak",      "bik",  "bin", "bmp",  "cab",  "cfg", "csv", "dat",
      "dds",  "dll", "download", "exe",  "htm", "html", "ico",  "img", "ini", "int",
      "jpeg", "jpg", "json",     "log",  "lng", "map",  "mkv",  "mov", "mp3", "mp4",
      "msi",  "ogg", "pak",      "part", "png", "rar",  "sys",  "tga", "tmp", "ttf",
      "txt",  "ukx", "unr",      "usx",  "utx", "wav",  "webp", "xml", "zip"};
  auto dot = match.rfind('.');
  if (dot == std::string_view::npos)
    return false;
  std::string ext(match.substr(dot + 1));
  for (char& c : ext)
    c = lowerASCII(c);
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

std::string PlayerMessage(std::string_view text,
                          const Settings& settings,
                          const std::vector<std::string>& extraAddresses) {
  // The window passes every log line through here with the same settings;
  // the addresses of a settings file with thousands of mirror hosts are
  // worked out once, not per line.
  struct built {
    scrubberKey key;
    AddressScrubber scrubber;
  };
  static std::mutex mu;
  static std::shared_ptr<const built> last;
  std::shared_ptr<const built> use;
  {
    std::lock_guard lock(mu);
    use = last;
  }
  if (!use || !use->key.matches(settings, extraAddresses)) {
    use = std::make_shared<const built>(
        built{scrubberKey(settings, extraAddresses), AddressScrubber(settings, extraAddresses)});
    std::lock_guard lock(mu);
    last = use;
  }
  return use->scrubber(text);
}

}  // namespace kestrune
