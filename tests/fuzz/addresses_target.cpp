/*
 * Fuzzes the settings address handling. The first input line is read as the host list and each
 * later line as an address. The target checks four things: every address HTTPURL accepts has a
 * host; addresses expand over the hosts only when the host check accepts them; the expanded
 * addresses are HTTP(S) with no "%s" left; and normalising bootstrap addresses is stable and
 * yields HTTP(S) addresses. An empty result means no check failed.
 */
#include "core/settings/settings.h"
#include "core/settings/urls.h"
#include "tests/fuzz/targets.h"

namespace kestrune::fuzz {

std::string Addresses(std::string_view input) {
  auto lines = Lines(input);
  if (lines.empty())
    return {};
  std::vector<std::string> entries(lines.begin() + 1, lines.end());

  Settings s = Defaults();
  s.Hosts = SplitHosts(lines[0]);
  // Taken before expanding, so a successful expansion can be compared with the host check's
  // verdict.
  const bool hostsValid = bool(validateHosts(s.Hosts));
  for (const auto& e : entries) {
    if (auto url = HTTPURL(e); url && url->host.empty())
      return "an accepted address has no host";
  }

  auto resolved = s.resolveURLs("manifest_url", entries);
  if (resolved) {
    if (!hostsValid)
      return "addresses were expanded over hosts that the host check refuses";
    for (const auto& url : *resolved) {
      if (!HTTPURL(url))
        return "an expanded address is no HTTP(S) address: " + url;
      if (url.find("%s") != std::string::npos)
        return "an expanded address kept its placeholder: " + url;
    }
  }

  auto normal = normalizeBootstrapURLs(entries);
  if (normal) {
    // Normalising an already normalised list must succeed and return it unchanged.
    auto again = normalizeBootstrapURLs(*normal);
    if (!again || *again != *normal)
      return "normalised settings addresses change when normalised again";
    for (const auto& url : *normal) {
      if (!HTTPURL(url))
        return "a normalised settings address is no HTTP(S) address: " + url;
    }
  }
  return {};
}

}  // namespace kestrune::fuzz
