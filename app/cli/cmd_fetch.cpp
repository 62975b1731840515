// fetch: one download through the program's HTTP client, built from a
// public settings file exactly as the player launcher builds it.
#include <cstdint>

#include "app/cli/cli.h"
#include "core/base/cancel.h"
#include "core/base/utf.h"
#include "core/net/http_client.h"
#include "core/platform/atomic_file.h"
#include "core/settings/config_reader.h"

namespace kestrune::cli {
namespace {

// A byte count: decimal digits only, at most 2^53 (nothing larger fits in
// memory anyway).
bool parseLimit(std::string_view text, std::int64_t& out) {
  if (text.empty() || text.size() > 16)
    return false;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + (c - '0');
  }
  if (n > (std::int64_t{1} << 53))
    return false;
  out = n;
  return true;
}

int fetch(const Args& given) {
  Args args = given;
  std::string settings_path, limit_text;
  bool missing = false;
  if (!TakeOption(args, "--settings", settings_path, missing) || missing)
    return missing ? MissingValueError("fetch", "--settings")
                   : UsageError("fetch", "укажите --settings SETS_CFG");
  std::int64_t limit = kManifestSizeLimit;
  if (TakeOption(args, "--limit", limit_text, missing)) {
    if (!parseLimit(limit_text, limit))
      return UsageError("fetch", "--limit: число байт от 0 до 2^53");
  }
  if (missing)
    return MissingValueError("fetch", "--limit");
  if (auto unknown = UnknownOption(args); !unknown.empty())
    return UnknownOptionError("fetch", unknown);
  if (args.size() != 2)
    return Usage("fetch");
  const std::string& url = args[0];
  const std::string& out = args[1];

  auto text = readConfigFile(PathFromText(settings_path));
  if (!text)
    return Report(text.error());
  // sets.cfg is a public settings file: read it as the player launcher does.
  auto settings = parseConfig(settings_path, *text, true);
  if (!settings)
    return Report(settings.error());

  HTTPClient client(*settings);
  CancelToken token;
  auto body = fetchBytes(token, client, url, limit, settings->Update.TimeoutSeconds);
  client.CloseIdleConnections();
  if (!body)
    return Report(body.error());
  if (auto s = atomicWrite(PathFromText(out), *body, kModePublic, AtomicReplace); !s) {
    return Report(s.error());
  }
  return kExitOK;
}

const Registration r({"fetch", "fetch --settings SETS_CFG URL [--limit BYTES] OUT", fetch,
                      Group::kDiagnostics, "one download through the program's HTTP client"});

}  // namespace
}  // namespace kestrune::cli
