// Address parsing and the checks every configured address and host passes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/error.h"

namespace kestrune {

// An absolute address split by the generic URI syntax.
struct ParsedURL {
  std::string scheme;  // lower case
  bool has_userinfo = false;
  std::string host;       // without brackets for IPv6
  std::string port;       // digits, or empty
  std::string authority;  // host and port as written (brackets kept)
  std::string path;
  std::string query;
  bool has_query = false;
  bool has_fragment = false;

  // "host:port" as written, or the host alone.
  std::string hostPort() const { return authority; }
};

// Parses an absolute address ("scheme://authority/path?query#fragment").
std::optional<ParsedURL> ParseURL(std::string_view text);

// An absolute http or https address with a host and neither user
// information nor fragment; otherwise
// "ожидается HTTP(S) URL без логина и пароля: %q".
Result<ParsedURL> HTTPURL(std::string_view text);

// Splits a hosts value at ";", trims each piece and drops empty pieces.
std::vector<std::string> SplitHosts(std::string_view text);

// Checks every host of a host list; fails on the first bad one.
Status validateHosts(const std::vector<std::string>& hosts);

// Trims the settings addresses of a launcher and checks them.
Result<std::vector<std::string>> normalizeBootstrapURLs(const std::vector<std::string>& urls);

// Parses a textual IPv4 or IPv6 address.
bool IsIPAddress(std::string_view text);

}  // namespace kestrune
