// hash, safe-path, expand, version.
#include "app/cli/cli.h"
#include "core/base/cancel.h"
#include "core/base/utf.h"
#include "core/base/version.h"
#include "core/platform/io.h"
#include "core/platform/safe_paths.h"
#include "core/settings/settings.h"
#include "core/settings/urls.h"

namespace kestrune::cli {
namespace {

// Each file is read once, and MultiWriter feeds the same bytes to both hashes. A file that fails
// is reported and skipped, and rc keeps the error code while the other files still print.
int hash(const Args& args) {
  if (args.empty())
    return Usage("hash");
  int rc = kExitOK;
  CancelToken token;
  for (const auto& path : args) {
    auto f = OpenForRead(PathFromText(path));
    if (!f) {
      rc = Report(f.error());
      continue;
    }
    FileReader in(*f);
    XXH64Writer xxh;
    SHA256Writer sha;
    MultiWriter both{&xxh, &sha};
    if (auto n = Copy(token, both, in); !n) {
      rc = Report(n.error());
      continue;
    }
    // One line per file: the xxHash64 hex, the SHA-256 hex, then the path as given.
    Out(xxh.h.Hex() + " " + sha.h.Hex() + " " + path);
  }
  return rc;
}

int safePath(const Args& args) {
  if (args.empty())
    return Usage("safe-path");
  int rc = kExitOK;
  for (const auto& path : args) {
    auto safe = SafeRelative(path);
    if (safe) {
      Out(*safe);
    } else {
      // A refused path is written to stdout in its place, so the output keeps one line per
      // argument; only the exit code shows the failure.
      Out(safe.error().message());
      rc = kExitError;
    }
  }
  return rc;
}

int expand(const Args& args) {
  if (args.size() != 2)
    return Usage("expand");
  // Every other setting stays at its default; only the host list comes from the argument.
  Settings s = Defaults();
  s.Hosts = SplitHosts(args[1]);
  auto urls = s.resolveURLs("manifest_url", {args[0]});
  if (!urls)
    return Report(urls.error());
  for (const auto& u : *urls)
    Out(u);
  return kExitOK;
}

int version(const Args& args) {
  if (!args.empty())
    return Usage("version");
  Out("kestrune-cli " + std::string(kProgramVersion));
  return kExitOK;
}

const Registration r1({"hash", "hash FILE...", hash, Group::kDiagnostics,
                       "xxHash64 and SHA-256 of each file"});
const Registration r2({"safe-path", "safe-path PATH...", safePath, Group::kDiagnostics,
                       "the normalised relative path, or why it is refused"});
const Registration r3({"expand", "expand TEMPLATE HOSTS", expand, Group::kDiagnostics,
                       "the addresses a %s template expands to over a host list"});
const Registration r4({"version", "version", version, Group::kDiagnostics,
                       "the program's version"});

}  // namespace
}  // namespace kestrune::cli
