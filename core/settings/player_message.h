// Cleaning player-visible messages of server addresses, so that the launcher
// never shows where its settings and updates come from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrune {

struct Settings;

struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The source text that stands in for a hidden address.
inline constexpr std::string_view kServerAddressText = "[адрес сервера]";

// The text with every server address replaced by "[адрес сервера]" in the
// settings' language: complete http, https, ftp, ftps and sftp addresses (also
// with an encoded colon or slashes), every host the settings name (their
// network addresses, `extraAddresses` such as the addresses built into the
// launcher, and the mirror hosts), bracketed IPv6 and dotted IPv4 addresses,
// and dotted host names that stand apart; file names such as "system.ini"
// and "Карты/уровень.map" stay. Callers translate the message first. Never
// fails. The hosts of the last settings it saw are kept, so a run of messages
// with the same settings works them out once.
std::string PlayerMessage(std::string_view text,
                          const Settings& settings,
                          const std::vector<std::string>& extraAddresses = {});

// PlayerMessage for one set of settings: the known hosts are gathered when
// it is built (the expanded address lists of a sets.cfg with thousands of
// mirror hosts), and each message costs a look-up per position.
class AddressScrubber {
 public:
  AddressScrubber(const Settings& settings, const std::vector<std::string>& extraAddresses);
  std::string operator()(std::string_view text) const;

 private:
  std::optional<TextSpan> knownHostAt(std::string_view text, std::size_t from) const;

  std::string placeholder_;
  std::unordered_set<std::string> hosts_;  // lower case
  std::vector<std::size_t> lengths_;       // of the hosts, distinct, longest first
};

// The address scanners PlayerMessage uses. Each returns the leftmost match at
// or after `from` of one expression, with the same result as a backtracking
// regex engine (leftmost-first, "\b" between ASCII word characters and
// others, the text's start and end counting as non-word). They scan instead
// of using std::regex, which recurses per character and overflows the stack
// on long texts.

// (?i)\b(?:https?|ftps?|sftp)(?::|%3a)(?:(?:/|\\/|%2f)){2}[^\s<>"'\x60]+
std::optional<TextSpan> findAddressURL(std::string_view text, std::size_t from);
// \[[0-9a-fA-F:]+\](?::[0-9]+)?
std::optional<TextSpan> findBracketedIPv6(std::string_view text, std::size_t from);
// \b(?:[0-9]{1,3}\.){3}[0-9]{1,3}(?::[0-9]+)?\b
std::optional<TextSpan> findIPv4(std::string_view text, std::size_t from);
// (?i)\b(?:[a-z0-9_](?:[a-z0-9_-]*[a-z0-9_])?\.)+[a-z][a-z0-9-]{1,62}(?::[0-9]+)?\b
// Every match, file names included.
std::optional<TextSpan> findDottedHost(std::string_view text, std::size_t from);

// Whether a dotted-host match is a file name: the part after its last "." is
// one of the file extensions that messages carry (ini, exe, zip, ...).
bool isFileNameMatch(std::string_view match);

}  // namespace kestrune
