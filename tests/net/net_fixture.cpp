/*
 * Maps each loopback listener to the port its server publishes under the name "net-" plus a kind
 * word, and builds base URLs, settings and counter reads on top of that port. HTTPBase and
 * HTTPSBase use the host name localhost, and IPBase uses 127.0.0.1. A global test environment that
 * trusts the test authority is registered when the binary starts, before any test runs.
 */
#include "tests/net/net_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/base/cancel.h"
#include "core/net/http_client.h"
#include "tests/support/test_support.h"

namespace kestrune::test {

namespace {

// An unlisted value falls through to "", so the lookup would ask for the name "net-".
std::string_view kindName(Listener which) {
  switch (which) {
    case Listener::kPlain:
      return "plain";
    case Listener::kTLS:
      return "tls";
    case Listener::kStall:
      return "stall";
    case Listener::kUntrusted:
      return "untrusted";
    case Listener::kWrongName:
      return "wrongname";
  }
  return "";
}

// Registration happens during static initialization; the variable exists only to force that call
// and is never read.
[[maybe_unused]] ::testing::Environment* const kTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestAuthority);

}  // namespace

int NetPort(Listener which) {
  return ServerPort("net-" + std::string(kindName(which)));
}

std::string HTTPBase(Listener which) {
  return "http://localhost:" + std::to_string(NetPort(which));
}

std::string HTTPSBase(Listener which) {
  return "https://localhost:" + std::to_string(NetPort(which));
}

std::string IPBase(Listener which) {
  return "http://127.0.0.1:" + std::to_string(NetPort(which));
}

Settings NetSettings(bool fallback, std::int64_t timeout_seconds) {
  Settings s = Defaults();
  s.Update.HTTPFallback = fallback;
  s.Update.TimeoutSeconds = timeout_seconds;
  s.Update.Threads = 2;
  s.Update.ManifestURLs = {
      HTTPBase(Listener::kPlain) + "/link.csv",      IPBase(Listener::kPlain) + "/link.csv",
      HTTPSBase(Listener::kTLS) + "/link.csv",       HTTPSBase(Listener::kStall) + "/link.csv",
      HTTPSBase(Listener::kUntrusted) + "/link.csv", HTTPSBase(Listener::kWrongName) + "/link.csv",
  };
  return s;
}

ListenerCounts Counts(Listener which) {
  HTTPClient client(Defaults());
  // A fresh client on Defaults() is used, so the counter read never goes through a test's fallback
  // memory; when the fetch or the parse fails, both fields stay -1.
  auto text = fetchBytes(CancelToken(), client, HTTPBase(which) + "/counts", 1000, 10);
  ListenerCounts c;
  if (text)
    std::sscanf(text->c_str(), "tls %d http %d", &c.tls, &c.http);
  return c;
}

std::string Pattern(std::size_t start, std::size_t end) {
  std::string out;
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i)
    out += static_cast<char>(i % 251);
  return out;
}

}  // namespace kestrune::test
